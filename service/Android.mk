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
include $(BUILD_EXECUTABLE)
