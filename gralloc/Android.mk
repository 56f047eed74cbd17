# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# gralloc.tavrin, the graphics memory module, in the platform's own makefile form:
# the folder goes as it is into the board's device tree.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := gralloc.tavrin
LOCAL_MODULE_TAGS := optional
LOCAL_MODULE_PATH := $(TARGET_OUT_SHARED_LIBRARIES)/hw
LOCAL_SRC_FILES := \
    module.cpp \
    handle_record.cpp \
    received_check.cpp \
    allocator.cpp \
    gpu.cpp \
    framebuffer_map.cpp \
    framebuffer.cpp \
    mapper.cpp
LOCAL_SHARED_LIBRARIES := liblog libcutils libqmx2drender
LOCAL_CPPFLAGS := -std=c++17 -fvisibility=hidden -fvisibility-inlines-hidden
LOCAL_LDFLAGS := -Wl,-Bsymbolic-functions
include $(BUILD_SHARED_LIBRARY)
