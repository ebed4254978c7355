#include "foundation/ptrlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace crv {
namespace {

std::vector<int>* g_freed = nullptr;

void RecordFree(void*& item) {
  int v = 0;
  std::memcpy(&v, item, sizeof v);  // the item is still there when FreeProc runs
  g_freed->push_back(v);
}

TEST(PtrList, EmptyList) {
  PtrList l;
  PtrList_Init(0, nullptr, l);
  EXPECT_EQ(PtrList_First(l), nullptr);
  EXPECT_EQ(PtrList_Next(l), nullptr);
  EXPECT_EQ(PtrList_Count(l), 0);
  PtrList_SetCurrent(&l, l);  // no current node: nothing happens
  PtrList_Clear(l);
  EXPECT_EQ(PtrList_First(l), nullptr);
  EXPECT_EQ(PtrList_AddNew(l), nullptr);  // owns nothing, allocates nothing
  EXPECT_EQ(PtrList_Count(l), 0);
}

TEST(PtrList, WalkCursorAndNextAfter) {
  int a = 1, b = 2, c = 3, d = 4;
  PtrList l;
  PtrList_Init(0, nullptr, l);
  PtrList_Add(&a, l);
  PtrList_Add(&b, l);
  EXPECT_EQ(PtrList_Next(l), nullptr);  // not positioned yet
  EXPECT_EQ(PtrList_First(l), &a);
  PtrList_Add(&c, l);  // appending during a walk is seen later
  EXPECT_EQ(PtrList_Next(l), &b);
  EXPECT_EQ(PtrList_Next(l), &c);
  EXPECT_EQ(PtrList_Next(l), nullptr);
  PtrList_SetCurrent(&d, l);  // the cursor stayed on the last node
  EXPECT_EQ(PtrList_Count(l), 3);
  EXPECT_EQ(PtrList_NextAfter(&a, l), &b);
  EXPECT_EQ(PtrList_NextAfter(&d, l), nullptr);
  EXPECT_EQ(PtrList_NextAfter(&c, l), nullptr);  // c was replaced: not in the list
  PtrList_SetCurrent(&a, l);                      // no current node now: nothing happens
  EXPECT_EQ(PtrList_First(l), &a);
  EXPECT_EQ(PtrList_Next(l), &b);
  EXPECT_EQ(PtrList_Next(l), &d);
  PtrList_Clear(l);
  EXPECT_EQ(a + b + c + d, 10);  // caller's items untouched
  EXPECT_EQ(PtrList_Count(l), 0);
  PtrList_Add(&a, l);  // refillable
  EXPECT_EQ(PtrList_First(l), &a);
}

TEST(PtrList, OwningClearCallsFreeProcInOrder) {
  std::vector<int> freed;
  g_freed = &freed;
  PtrList l;
  PtrList_Init(12, &RecordFree, l);
  for (int i = 1; i <= 3; ++i) {
    void* item = PtrList_AddNew(l);
    ASSERT_NE(item, nullptr);
    std::memcpy(item, &i, sizeof i);
  }
  EXPECT_EQ(PtrList_Count(l), 3);
  PtrList_Clear(l);  // ASan would catch a double free or a leak here
  EXPECT_EQ(freed, (std::vector<int>{1, 2, 3}));
  g_freed = nullptr;
}

TEST(PtrList, OwnedTypedList) {
  OwnedPtrList<std::string> l;
  *l.AddNew() = "one";
  l.Add(new std::string("two"));
  EXPECT_EQ(*l.First(), "one");
  EXPECT_EQ(*l.Next(), "two");
  EXPECT_EQ(l.Next(), nullptr);
  EXPECT_EQ(l.Count(), 2);
  // The destructor releases the strings (checked by the sanitizer build).
}

}  // namespace
}  // namespace crv
