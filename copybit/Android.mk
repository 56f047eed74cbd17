# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# copybit.tavrin, the 2D blit module, in the platform's own makefile form:
# the folder goes as it is into the board's device tree.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := copybit.tavrin
LOCAL_MODULE_TAGS := optional
LOCAL_MODULE_PATH := $(TARGET_OUT_SHARED_LIBRARIES)/hw
# The buffer handle is gralloc's, in the folder beside this one.
LOCAL_C_INCLUDES := $(LOCAL_PATH)/../gralloc/include
LOCAL_SRC_FILES := \
    copybit_module.cpp \
    copybit_parameters.cpp \
    copybit_stretch.cpp \
    copybit_image.cpp
LOCAL_SHARED_LIBRARIES := liblog libqmx2drender
LOCAL_CPPFLAGS := -std=c++17 -fvisibility=hidden -fvisibility-inlines-hidden
include $(BUILD_SHARED_LIBRARY)
