# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# Clears every LOCAL_ variable the model's rules read, as each module's description begins.
LOCAL_MODULE :=
LOCAL_MODULE_TAGS :=
LOCAL_MODULE_PATH :=
LOCAL_SRC_FILES :=
LOCAL_C_INCLUDES :=
LOCAL_CFLAGS :=
LOCAL_CPPFLAGS :=
LOCAL_LDFLAGS :=
LOCAL_SHARED_LIBRARIES :=
LOCAL_STATIC_LIBRARIES :=
LOCAL_PRELINK_MODULE :=
LOCAL_CC :=
LOCAL_CXX :=
