# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# agent, the Bluetooth pairing agent, in the platform's own makefile form:
# the folder goes as it is into the board's device tree.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := agent
LOCAL_MODULE_TAGS := optional
LOCAL_SRC_FILES := \
    agent.cpp \
    agent_state.cpp \
    agent_handlers.cpp
LOCAL_SHARED_LIBRARIES := libdbus
LOCAL_CPPFLAGS := -std=c++17
include $(BUILD_EXECUTABLE)
