# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# sensors.tavrin, the sensors module, in the platform's own makefile form:
# the folder goes as it is into the board's device tree.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := sensors.tavrin
LOCAL_MODULE_TAGS := optional
LOCAL_MODULE_PATH := $(TARGET_OUT_SHARED_LIBRARIES)/hw
LOCAL_SRC_FILES := \
    sensors_module.cpp \
    sensors_control.cpp \
    sensors_data.cpp
LOCAL_SHARED_LIBRARIES := liblog libcutils
LOCAL_CPPFLAGS := -std=c++17 -fvisibility=hidden -fvisibility-inlines-hidden
include $(BUILD_SHARED_LIBRARY)
