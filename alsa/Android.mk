# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# alsa.tavrin, the ALSA audio module, in the platform's own makefile form:
# the folder goes as it is into the board's device tree.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := alsa.tavrin
LOCAL_MODULE_TAGS := optional
LOCAL_MODULE_PATH := $(TARGET_OUT_SHARED_LIBRARIES)/hw
# Loaded by name at run time, never prelinked.
LOCAL_PRELINK_MODULE := false
LOCAL_C_INCLUDES := \
    external/alsa-lib/include
LOCAL_SRC_FILES := \
    alsa_module.cpp \
    alsa_names.cpp \
    alsa_params.cpp
LOCAL_SHARED_LIBRARIES := libasound liblog
LOCAL_CPPFLAGS := -std=c++17 -fvisibility=hidden -fvisibility-inlines-hidden -fno-exceptions \
    -fno-sized-deallocation
# A C++17 compiler, named once for the board. A module loaded at run time needs of the C++
# library only what the platform's minimal runtime has, which every module links.
LOCAL_CXX := $(or $(TAVRIN_CXX),$(error TAVRIN_CXX names no compiler: set it in the board's BoardConfig.mk to a C++17 compiler))
# Every symbol found when the module is linked: one left for the loader fails only on the board.
LOCAL_LDFLAGS := -Wl,--no-undefined
include $(BUILD_SHARED_LIBRARY)
