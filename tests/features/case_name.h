// Names parameterised test cases after the `name` field of their parameter.
#pragma once

#include <gtest/gtest.h>

#include <string>

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& tested) {
    return tested.param.name;
}
