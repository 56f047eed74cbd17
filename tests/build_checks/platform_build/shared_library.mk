# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# A shared library: prelinked at its address in the prelink map unless the module opts out.
model_kind := BUILD_SHARED_LIBRARY
model_suffix := .so
model_default_path := $(TARGET_OUT_SHARED_LIBRARIES)
ifneq ($(LOCAL_PRELINK_MODULE),false)
ifeq ($(shell grep -q '^$(LOCAL_MODULE).so[[:space:]]' $(BUILD_SYSTEM)/prelink-linux-arm.map && echo yes),)
$(error library '$(LOCAL_MODULE).so' not in prelink map)
endif
endif
include $(BUILD_SYSTEM)/binary.mk
