# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# service, the binder service tool, in the platform's own makefile form:
# the folder goes as it is into the board's device tree.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := service
LOCAL_MODULE_TAGS := optional
LOCAL_SRC_FILES := \
    service.cpp
LOCAL_SHARED_LIBRARIES := libbinder libutils
LOCAL_CPPFLAGS := -std=c++17
# A C++17 compiler, named once for the board; the C++ library goes into the binary, as the
# board has none to lend.
LOCAL_CXX := $(or $(TAVRIN_CXX),$(error TAVRIN_CXX names no compiler: set it in the board's BoardConfig.mk to a C++17 compiler))
LOCAL_LDFLAGS := -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL
include $(BUILD_EXECUTABLE)
