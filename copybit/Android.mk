# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# copybit.tavrin, the 2D blit module, in the platform's own makefile form:
# the folder goes as it is into the board's device tree.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := copybit.tavrin
LOCAL_MODULE_TAGS := optional
LOCAL_MODULE_PATH := $(TARGET_OUT_SHARED_LIBRARIES)/hw
# Loaded by name at run time, never prelinked.
LOCAL_PRELINK_MODULE := false
LOCAL_C_INCLUDES := \
    $(LOCAL_PATH)/../gralloc/include \
    $(LOCAL_PATH)/../kernel-headers \
    vendor/qmx2drender/include
LOCAL_SRC_FILES := \
    copybit_module.cpp \
    copybit_parameters.cpp \
    copybit_stretch.cpp \
    copybit_image.cpp
LOCAL_SHARED_LIBRARIES := liblog libqmx2drender
LOCAL_CPPFLAGS := -std=c++17 -fvisibility=hidden -fvisibility-inlines-hidden -fno-exceptions
# A C++17 compiler, named once for the board. A module loaded at run time needs of the C++
# library only what the platform's minimal runtime has, which every module links.
LOCAL_CXX := $(or $(TAVRIN_CXX),$(error TAVRIN_CXX names no compiler: set it in the board's BoardConfig.mk to a C++17 compiler))
# Every symbol found when the module is linked: one left for the loader fails only on the board.
LOCAL_LDFLAGS := -Wl,--no-undefined
include $(BUILD_SHARED_LIBRARY)
