# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# A small model of the platform build system's rules, as far as the deliverables' makefiles use
# them. Run from the top of a device tree with `make -f build/core/main.mk`: it reads the board's
# BoardConfig.mk, evaluates every Android.mk of MODEL_MAKEFILES (by default all under device/)
# as the platform does, stops with the platform's error where the platform would, and writes
# what it would build of each module to out/modules/<module>.cmake.

BUILD_SYSTEM := build/core
CLEAR_VARS := $(BUILD_SYSTEM)/clear_vars.mk
BUILD_SHARED_LIBRARY := $(BUILD_SYSTEM)/shared_library.mk
BUILD_EXECUTABLE := $(BUILD_SYSTEM)/executable.mk

TARGET_OUT := out/target/product/board/system
TARGET_OUT_SHARED_LIBRARIES := $(TARGET_OUT)/lib
TARGET_OUT_EXECUTABLES := $(TARGET_OUT)/bin
MODEL_RECORDS := out/modules

# The platform's own include folders, on every module's include path.
TARGET_C_INCLUDES := system/core/include hardware/libhardware/include frameworks/base/include

# The libraries of the platform a module may link.
PLATFORM_SHARED_LIBRARIES := libc libm libdl liblog libcutils libutils libbinder libhardware \
    libasound libdbus libqmx2drender

# The folder of the makefile being read.
my-dir = $(patsubst %/,%,$(dir $(lastword $(MAKEFILE_LIST))))

# The include folders of the platform's projects that are not on every include path.
pathmap_INCL := dbus:external/dbus
include-path-for = $(or $(patsubst $(strip $(1)):%,%,$(filter $(strip $(1)):%,$(pathmap_INCL))),\
    $(error include-path-for: no include path for '$(strip $(1))'))

# Joins a list with ";" for the records.
model_empty :=
model_space := $(model_empty) $(model_empty)
model-list = $(subst $(model_space),;,$(strip $(1)))

# What the model writes of a module (binary.mk), for the test to read back.
define model-record
set(MODULE "$(LOCAL_MODULE)")
set(KIND "$(model_kind)")
set(INSTALLED "$(patsubst $(TARGET_OUT)/%,%,$(model_path))/$(LOCAL_MODULE)$(model_suffix)")
set(SOURCES "$(call model-list,$(LOCAL_SRC_FILES))")
set(LIBRARIES "$(call model-list,$(LOCAL_SHARED_LIBRARIES))")
set(C_INCLUDES "$(call model-list,$(LOCAL_C_INCLUDES))")
set(PLATFORM_INCLUDES "$(call model-list,$(TARGET_C_INCLUDES))")
set(CXX "$(strip $(LOCAL_CXX))")
set(COMPILE_FLAGS "$(call model-list,$(LOCAL_CFLAGS) $(LOCAL_CPPFLAGS))")
set(LINK_FLAGS "$(call model-list,$(LOCAL_LDFLAGS))")
endef

ALL_MODULES :=

-include $(wildcard device/*/BoardConfig.mk)

MODEL_MAKEFILES ?= $(sort $(shell find device -name Android.mk))
$(shell rm -rf $(MODEL_RECORDS) && mkdir -p $(MODEL_RECORDS))
include $(MODEL_MAKEFILES)

.PHONY: all
all:
	@:
