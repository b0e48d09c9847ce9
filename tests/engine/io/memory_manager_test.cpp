// The engine allocator: remembered sizes, guards, limit and reallocation.
#include "engine/io/memory_manager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/platform/abs_exception.h"

namespace kestrel::engine {
namespace {

// Runs f and returns the native error of the EABSException it throws, or 0 when f returns
// normally; exceptions of any other type pass through to the test.
int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EABSException& e) {
    return e.NativeError();
  }
  return 0;
}

// A private instance keeps the limit tests away from the shared one.
TEST(MemoryManagerTest, BlocksRememberTheirSizeAndTotalsBalance) {
  TABSMemoryManager mm;
  void* a = mm.GetMem(1);
  void* b = mm.AllocMem(100001);
  EXPECT_EQ(mm.GetMemoryBufferSize(a), 1);
  EXPECT_EQ(mm.GetMemoryBufferSize(b), 100001);
  EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0);
  // The total counts requested bytes only: 1 + 100001 = 100002, with no guard or alignment
  // overhead included.
  EXPECT_EQ(mm.TotalMemAllocated(), 100002);
  const auto* bytes = static_cast<const uint8_t*>(b);
  // The AllocMem block must read as zeros over its full requested length and start on a 16-byte
  // boundary.
  for (int i = 0; i < 100001; ++i) ASSERT_EQ(bytes[i], 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);

  mm.FreeAndNillMem(a);
  EXPECT_EQ(a, nullptr);
  mm.FreeMem(b);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  // A zero-byte request is refused with an exception rather than answered with null.
  EXPECT_EQ(CodeOf([&] { mm.GetMem(0); }), 30286);
}

TEST(MemoryManagerTest, ReallocKeepsContentAndClearsTailOnRequest) {
  TABSMemoryManager mm;
  auto* p = static_cast<uint8_t*>(mm.GetMem(10));
  std::memset(p, 0xAB, 10);
  p = static_cast<uint8_t*>(mm.ReallocMemAndClearTail(p, 20));
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 20);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0xAB);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(p[i], 0);
  p = static_cast<uint8_t*>(mm.ReallocMem(p, 4));
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 4);
  EXPECT_EQ(p[3], 0xAB);
  EXPECT_EQ(mm.TotalMemAllocated(), 4);
  EXPECT_EQ(mm.ReallocMem(p, 0), nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, LimitAndFreeMemory) {
  TABSMemoryManager mm;
  mm.SetMaxMemorySize(1000);
  void* a = mm.GetMem(600);
  // 600 held plus 401 asked is 1001, one byte over the 1000 limit, so both GetMem and AllocMem
  // throw; 400 brings the total to exactly 1000 and is allowed.
  EXPECT_EQ(CodeOf([&] { mm.GetMem(401); }), 30004);
  try {
    mm.AllocMem(401);
  } catch (const EABSException& e) {
    EXPECT_NE(std::string(e.what()).find("Memory limit exceeded (Limit = 1000 bytes)"), std::string::npos);
  }
  void* b = mm.GetMem(400);  // exactly at the limit
  mm.FreeMem(b);
  // Growing a block counts only the growth.
  a = mm.ReallocMem(a, 1000);
  // Growing a from 1000 to 1001 adds one byte to a total already at the limit, so it throws; a
  // keeps its old pointer because the assignment never runs.
  EXPECT_EQ(CodeOf([&] { a = mm.ReallocMem(a, 1001); }), 30004);
  EXPECT_EQ(mm.GetMemoryBufferSize(a), 1000);  // untouched by the failed resize
  EXPECT_EQ(mm.GetFreeMemorySize(), 1000);
  mm.FreeMem(a);
  mm.SetMaxMemorySize(0);
  // With the limit set to 0, the reported free size is expected to exceed the former 1000-byte
  // cap.
  EXPECT_GT(mm.GetFreeMemorySize(), 1000);
}

TEST(MemoryManagerTest, ForeignPointerAndOverrunAreReported) {
  TABSMemoryManager mm;
  alignas(16) uint8_t stack[64] = {};
  void* foreign = stack + 32;
  // A pointer into a stack array was never handed out by this manager, and each entry point
  // refuses it with its own code.
  EXPECT_EQ(CodeOf([&] { mm.GetMemoryBufferSize(foreign); }), 30005);
  EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(foreign); }), 30001);
  EXPECT_EQ(CodeOf([&] { mm.ReallocMem(foreign, 8); }), 30002);

  void* p = mm.GetMem(8);
  // Index 8 of an 8-byte block lies in the guard after it, and flipping that byte must be caught
  // when the block is freed.
  static_cast<uint8_t*>(p)[8] ^= 0xFF;  // one byte past the end: the rear guard
  EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(p); }), 30137);
  // The corruption is reported only after the block is released, so the pointer is still nulled
  // and the total still drops to 0.
  EXPECT_EQ(p, nullptr);  // freed and cleared all the same
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, ProcessWideInstance) {
  // Each call returns the same object.
  EXPECT_EQ(&MemoryManager(), &MemoryManager());
}

}  // namespace
}  // namespace kestrel::engine
