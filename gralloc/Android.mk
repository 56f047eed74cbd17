# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# gralloc.tavrin, the graphics memory module, in the platform's own makefile form:
# the folder goes as it is into the board's device tree.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := gralloc.tavrin
LOCAL_MODULE_TAGS := optional
LOCAL_MODULE_PATH := $(TARGET_OUT_SHARED_LIBRARIES)/hw
# Loaded by name at run time, never prelinked.
LOCAL_PRELINK_MODULE := false
LOCAL_C_INCLUDES := \
    $(LOCAL_PATH)/include \
    $(LOCAL_PATH)/../kernel-headers \
    vendor/qmx2drender/include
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
LOCAL_CPPFLAGS := -std=c++17 -fvisibility=hidden -fvisibility-inlines-hidden -fno-exceptions -fno-sized-deallocation
# A C++17 compiler, named once for the board. A module loaded at run time needs of the C++
# library only what the platform's minimal runtime has, which every module links.
LOCAL_CXX := $(or $(TAVRIN_CXX),$(error TAVRIN_CXX names no compiler: set it in the board's BoardConfig.mk to a C++17 compiler))
# Every symbol found when the module is linked: one left for the loader fails only on the board.
LOCAL_LDFLAGS := -Wl,--no-undefined -Wl,-Bsymbolic-functions
include $(BUILD_SHARED_LIBRARY)
