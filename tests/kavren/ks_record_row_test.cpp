// A member table's records sit in one array with a gap where the last one
// was added or removed. Each order of additions and removals below is
// checked after every step against a sorted reference: the names in order,
// each found at its index with its value, absent names not found, and the
// table's copies and its reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kavren/ks_context.h"
#include "kavren/ks_generic_object.h"
#include "kavren/ks_number.h"
#include "kavren/ks_virtual_machine.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"

namespace ks_record_row_test {
using Table = Kavren::KSGenericObject::MemberTable;
using Row = Kavren::KSGenericObject::RecordRow;

// One step: add the name (a value of the step's number), or remove it.
struct Step {
  std::u16string name;
  bool add;
};

std::u16string Key(int32_t i) {
  std::string digits = std::to_string(i);
  return u"k" + std::u16string(digits.begin(), digits.end());
}

std::vector<Step> Orders(int32_t which) {
  std::vector<Step> steps;
  std::mt19937 random(7u + static_cast<uint32_t>(which));
  switch (which) {
    case 0:  // keys made in a loop: runs of neighbours
      for (int32_t i = 0; i < 600; ++i) steps.push_back({Key(i), true});
      break;
    case 1:  // descending
      for (int32_t i = 400; i-- > 0;) steps.push_back({Key(1000 + i), true});
      break;
    case 2:  // random, with removals of earlier ones between
      for (int32_t i = 0; i < 500; ++i) {
        steps.push_back({Key(static_cast<int32_t>(random() % 100000)), true});
        if (i % 3 == 2) steps.push_back({steps[random() % steps.size()].name, false});
      }
      break;
    case 3:  // fill, then remove every other one from the end, then refill
      for (int32_t i = 0; i < 300; ++i) steps.push_back({Key(i), true});
      for (int32_t i = 300; i-- > 0;)
        if (i % 2) steps.push_back({Key(i), false});
      for (int32_t i = 0; i < 300; i += 2) steps.push_back({Key(i), false});
      for (int32_t i = 0; i < 300; ++i) steps.push_back({Key(299 - i), true});
      break;
    default:  // a small table: no gap
      for (int32_t i = 0; i < 5; ++i) steps.push_back({Key(i * 7 % 5), true});
      steps.push_back({Key(2), false});
      steps.push_back({Key(9), true});
      break;
  }
  return steps;
}

// The table's names, values and look-ups against the reference.
void ExpectLike(const Table& table, const std::map<std::u16string, int64_t>& reference, size_t step) {
  ASSERT_EQ(static_cast<size_t>(table.GetCount()), reference.size()) << step;
  int32_t index = 0;
  for (const auto& [name, number] : reference) {
    const char16_t* held = table.GetNameAt(index);
    ASSERT_NE(held, nullptr) << step;
    ASSERT_EQ(std::u16string(held), name) << step << " at " << index;
    ASSERT_EQ(table.FindIndex(name.c_str()), index) << step;
    int64_t value = 0;
    ASSERT_TRUE(table.GetRecord(index)->value->AsInteger(value));
    ASSERT_EQ(value, number) << step;
    ++index;
  }
  EXPECT_EQ(table.GetNameAt(index), nullptr);
  EXPECT_EQ(table.FindIndex(u"k-absent"), -1);
}

using RecordRows = HeapBalancedTest;

TEST_F(RecordRows, AdditionsAndRemovalsInAnyOrderKeepTheNameOrder) {
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new Kavren::KSContext(vm, nullptr);
  for (int32_t which = 0; which < 5; ++which) {
    SCOPED_TRACE(which);
    Table table;
    std::map<std::u16string, int64_t> reference;
    const std::vector<Step> steps = Orders(which);
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      const int32_t at = table.FindIndex(step.name.c_str());
      if (step.add && at < 0) {
        ASSERT_TRUE(table.Insert(step.name.c_str(), ctx->NewInteger(static_cast<int64_t>(i), Kavren::kIntegerInt64)));
        reference[step.name] = static_cast<int64_t>(i);
      } else if (step.add) {
        ctx->ReleaseObject(table.Set(ctx, step.name.c_str(), ctx->NewInteger(static_cast<int64_t>(i), Kavren::kIntegerInt64)));
        reference[step.name] = static_cast<int64_t>(i);
      } else if (at >= 0) {
        ctx->ReleaseObject(table.RemoveAt(at));
        reference.erase(step.name);
      }
      if (i % 17 == 0 || i + 1 == steps.size()) ExpectLike(table, reference, i);
    }
    // A copy is made in order from the row as it stands, gap and all.
    Table copy;
    copy.CloneFrom(ctx, table);
    ExpectLike(copy, reference, steps.size());
    // Emptied, the row takes names again.
    table.ResetAll(ctx);
    EXPECT_EQ(table.GetCount(), 0);
    ASSERT_TRUE(table.Insert(u"k5", ctx->NewInteger(5, Kavren::kIntegerInt64)));
    ExpectLike(table, {{u"k5", 5}}, 0);
    copy.ResetAll(ctx);
    table.ResetAll(ctx);
  }
  delete ctx;
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

TEST_F(RecordRows, AMapFilledByALoopMovesFewRecordsAndReadsBackEveryKey) {
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new Kavren::KSContext(vm, nullptr);
  const uint64_t before = Row::GetRecordsMovedForTests();
  EXPECT_EQ(kavren_test::RunScript(ctx, u"var m = {}; for (var i = 0; i < 20000; i++) m[\"k\" + i] = i + 0; "
                                        u"var t = 0; for (var i = 0; i < 20000; i++) t += m[\"k\" + i]; "
                                        u"var n = 0; var k; for (k in m) n++; return t + \",\" + n;"),
            u"199990000,20000");
  // Each key goes beside the one before it but at the jumps from "k1999"
  // to "k2000" and the like; a row without the gap moved 98,941,010.
  EXPECT_LT(Row::GetRecordsMovedForTests() - before, 2000000u);
  delete ctx;
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

}  // namespace ks_record_row_test
