# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# What every module the model builds must hold, and its record.
ifeq ($(strip $(LOCAL_MODULE)),)
$(error $(LOCAL_PATH): LOCAL_MODULE not defined before including $(model_kind))
endif
ifneq ($(filter $(LOCAL_MODULE),$(ALL_MODULES)),)
$(error $(LOCAL_PATH): module $(LOCAL_MODULE) defined twice)
endif
ALL_MODULES += $(LOCAL_MODULE)

model_sources := $(addprefix $(LOCAL_PATH)/,$(LOCAL_SRC_FILES))
model_missing := $(filter-out $(wildcard $(model_sources)),$(model_sources))
ifneq ($(model_missing),)
$(error $(LOCAL_MODULE): no rule to make $(model_missing))
endif

model_missing := $(strip $(foreach d,$(LOCAL_C_INCLUDES),$(if $(wildcard $(d)/.),,$(d))))
ifneq ($(model_missing),)
$(error $(LOCAL_MODULE): include folder $(model_missing) does not exist)
endif

model_missing := $(filter-out $(PLATFORM_SHARED_LIBRARIES),$(LOCAL_SHARED_LIBRARIES))
ifneq ($(model_missing),)
$(error $(LOCAL_MODULE): no library $(model_missing) in the platform)
endif

# The platform's own compiler knows no C++17: a module that asks for it names its compiler.
ifneq ($(filter -std=c++17 -std=gnu++17,$(LOCAL_CFLAGS) $(LOCAL_CPPFLAGS)),)
ifeq ($(strip $(LOCAL_CXX)),)
$(error $(LOCAL_MODULE): -std=c++17 with the platform's compiler, which has no C++17)
endif
endif

model_path := $(or $(LOCAL_MODULE_PATH),$(model_default_path))
$(file >$(MODEL_RECORDS)/$(LOCAL_MODULE).cmake,$(model-record))
