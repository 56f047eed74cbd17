# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# agent, the Bluetooth pairing agent, in the platform's own makefile form:
# the folder goes as it is into the board's device tree.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := agent
LOCAL_MODULE_TAGS := optional
LOCAL_C_INCLUDES := \
    $(call include-path-for, dbus)
LOCAL_SRC_FILES := \
    agent.cpp \
    agent_state.cpp \
    agent_handlers.cpp
LOCAL_SHARED_LIBRARIES := libdbus
LOCAL_CPPFLAGS := -std=c++17
# A C++17 compiler, named once for the board; the C++ library goes into the binary, as the
# board has none to lend.
LOCAL_CXX := $(or $(TAVRIN_CXX),$(error TAVRIN_CXX names no compiler: set it in the board's BoardConfig.mk to a C++17 compiler))
LOCAL_LDFLAGS := -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL
include $(BUILD_EXECUTABLE)
