/** @file  Fixture of the memory-initialisation tests: the default board with MCHBAR enabled, the
           HPET running and the controller's memory registers defined, the fake platform functions
           and silicon doubles reset, and a zeroed context with its register cache and call table
           set up as InitializeMemory sets them up. **/
#pragma once
#include <Board.h>
#include <FakeMemoryPlatform.h>
#include <MemorySiliconDoubles.h>

#include <gtest/gtest.h>

#include <memory>

#include "MemoryInitInternal.h"

namespace MemoryInitTest {

constexpr uint32_t kMchBar = 0xFED10000;
constexpr uint32_t kAuxBar = 0xFED19000;     // the board's auxiliary-region BAR

class MemoryInitFixture : public ::testing::Test {
 protected:
  void SetUp () override { Build (QzHost::DefaultBoard ()); }
  void Build (const QzHost::BoardDescription &Description);

  QzHost::RegisterFile &Mch () { return Board->SystemAgent ().Mch (); }
  MEMORY_INIT_CONTEXT  &Ctx () { return *Context; }

  std::unique_ptr<QzHost::SimBoard>            Board;
  std::unique_ptr<MEMORY_INIT_CONTEXT>         Context;
  std::unique_ptr<MEMORY_INIT_REGISTER_CACHE>  Cache;
  MEMORY_PLATFORM_CALL_TABLE                   Table {};
};

}  // namespace MemoryInitTest

// The context records are packed: their fields cannot bind to the const references the gtest
// macros take, so tests compare a copy.
template <typename T> inline T Copy (T Value) { return Value; }
