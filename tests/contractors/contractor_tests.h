#pragma once

#include <QObject>

#include <functional>
#include <memory>

// Each test class of this executable registers itself here; main() runs them one after another.
using ContractorTestFactory = std::function<std::unique_ptr<QObject>()>;
int registerContractorTest(ContractorTestFactory factory);

#define CONTRACTOR_TEST(Class)                                                                                         \
    static const int Class##Registered = registerContractorTest([]() { return std::make_unique<Class>(); });
