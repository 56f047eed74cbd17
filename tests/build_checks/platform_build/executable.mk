# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# A program.
model_kind := BUILD_EXECUTABLE
model_suffix :=
model_default_path := $(TARGET_OUT_EXECUTABLES)
include $(BUILD_SYSTEM)/binary.mk
