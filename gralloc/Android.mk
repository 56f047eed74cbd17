# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# gralloc.tavrin, the graphics memory module, in the platform's own makefile form:
# the folder goes as it is into the board's device tree.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := gralloc.tavrin
LOCAL_MODULE_TAGS := optional
LOCAL_MODULE_PATH := $(TARGET_OUT_SHARED_LIBRARIES)/hw
LOCAL_C_INCLUDES := $(LOCAL_PATH)/include
LOCAL_SRC_FILES := \
    gralloc_module.cpp \
    gralloc_handle_record.cpp \
    gralloc_received_check.cpp \
    gralloc_allocator.cpp \
    gralloc_gpu.cpp \
    gralloc_framebuffer_map.cpp \
    gralloc_framebuffer.cpp \
    gralloc_mapper.cpp
LOCAL_SHARED_LIBRARIES := liblog libcutils libqmx2drender
LOCAL_CPPFLAGS := -std=c++17 -fvisibility=hidden -fvisibility-inlines-hidden
LOCAL_LDFLAGS := -Wl,-Bsymbolic-functions
include $(BUILD_SHARED_LIBRARY)
