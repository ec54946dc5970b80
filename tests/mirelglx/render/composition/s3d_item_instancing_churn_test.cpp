// Instance lists edited in long insert/remove loops: the index map keeps
// only the entries of live instances, so an edit costs the live instances
// and not every insert ever made, and handles keep following their
// instances through it all.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/mirelglx/render/composition/instancing/s3d_item_instance_ref.h"
#include "instancing_test_support.h"
#include "support/heap_balance.h"
#include "tests/support/cpu_clock.h"

namespace MirelGL {
namespace instancing_test {
namespace s3d_item_instancing_churn_test {

// The processor time of this thread: other programs on a loaded machine
// do not move it.
double Now() { return test_support::ThreadCpuSeconds(); }

class InstanceChurnTest : public HeapBalancedTest {
 protected:
  static float MarkerAt(S3DItemInstancingSerializer& m, uint32_t index) {
    S4DFloatMatrix matrix;
    S3DColor color;
    return m.GetInstance(index, matrix, color) ? matrix.m[0][3] : -1.0f;
  }
};

// Old form: one map entry per insert for good, every edit walking them
// all; 30,000 rounds here took about 3 s in the sanitized build (a script
// doing 20,000 took 92 s).
TEST_F(InstanceChurnTest, LongInsertRemoveLoopsStayFastAndTheMapHoldsOnlyLiveEntries) {
  constexpr uint32_t kLive = 8;
  constexpr uint32_t kRounds = 30000;
  struct Case {
    const char* name;
    uint32_t insertAt;  // kLive: after the live ones
    uint32_t removeAt;
  };
  const Case cases[] = {
      {"front", 0, 0},
      {"middle", kLive / 2, kLive / 2},
      {"end", kLive, kLive},
      {"inserted first, the oldest removed", 0, kLive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstancingItem item;
    for (uint32_t i = 0; i < kLive; ++i) item.member.InsertInstance(i, At(float(i), 0, 0), kIdentity, nullptr);
    item.member.ResetIndexMap();
    std::vector<S3DItemInstanceRef*> handles;
    for (uint32_t p = 0; p < kLive; ++p) handles.push_back(new S3DItemInstanceRef(&item, p));
    const double start = Now();
    for (uint32_t r = 0; r < kRounds; ++r) {
      item.member.InsertInstance(c.insertAt, At(1000.0f + float(r), 0, 0), kIdentity, &item);
      item.member.RemoveInstance(c.removeAt, &item);
      ASSERT_EQ(item.member.GetIndexMapRecordCount(), kLive) << "round " << r;
    }
    const double seconds = Now() - start;
    EXPECT_LT(seconds, 1.0) << "the sanitized build needs some tens of milliseconds";
    EXPECT_EQ(item.member.GetInstanceCount(), kLive);
    EXPECT_LE(item.member.GetRefIndexCount(), kLive);
    for (S3DItemInstanceRef* h : handles) {
      if (h->IsInstance()) {
        EXPECT_EQ(MarkerAt(item.member, uint32_t(h->GetInstanceIndex())), h->GetInfo().m_matInstance.m[0][3]);
      }
      delete h;
    }
  }
}

// A reproducible walk of inserts (at the front, inside and at the end) and
// removals checked against a model of the list after every step.
TEST_F(InstanceChurnTest, HandlesKeepTheirRulesThroughManyRounds) {
  InstancingItem item;
  S3DItemInstancingSerializer& m = item.member;
  std::vector<float> model;  // markers in instance order
  struct Handle {
    S3DItemInstanceRef* ref;
    float marker;
  };
  std::vector<Handle> live, dead;
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  float marker = 0;
  for (int i = 0; i < 4; ++i) {
    m.InsertInstance(uint32_t(i), At(marker, 0, 0), kIdentity, nullptr);
    model.push_back(marker++);
  }
  m.ResetIndexMap();

  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    const bool insert = model.empty() || (model.size() < 24 && next(2) == 0);
    if (insert) {
      // Anywhere up to the count (an insert past it appends the instance
      // but maps the pick to the index asked for).
      const uint32_t at = next(uint32_t(model.size()) + 1);
      m.InsertInstance(at, At(marker, 0, 0), kIdentity, &item);
      model.insert(model.begin() + at, marker);
      // One handle, sometimes two, made from the new instance's pick.
      const int32_t pick = m.FindIndexMapEntry(int32_t(at));
      ASSERT_GE(pick, 0);
      for (uint32_t k = 0, n = 1 + next(2); k < n; ++k) {
        auto* h = new S3DItemInstanceRef(&item, uint32_t(pick));
        ASSERT_TRUE(h->IsInstance());
        live.push_back({h, marker});
      }
      ++marker;
    } else {
      const uint32_t at = next(uint32_t(model.size()));
      const int32_t pick = m.FindIndexMapEntry(int32_t(at));
      ASSERT_GE(pick, 0);
      const float gone = model[at];
      m.RemoveInstance(at, &item);
      model.erase(model.begin() + at);
      EXPECT_EQ(m.GetIndexMapEntry(uint32_t(pick)), -1) << "the removed instance's pick reads nothing";
      for (size_t i = live.size(); i-- > 0;)
        if (live[i].marker == gone) {
          dead.push_back(live[i]);
          live.erase(live.begin() + ptrdiff_t(i));
        }
    }
    ASSERT_EQ(m.GetInstanceCount(), model.size());
    ASSERT_EQ(m.GetIndexMapRecordCount(), model.size()) << "one map entry per live instance";
    ASSERT_LE(m.GetRefIndexCount(), model.size());
    for (size_t i = 0; i < model.size(); ++i) {
      const int32_t pick = m.FindIndexMapEntry(int32_t(i));
      ASSERT_GE(pick, 0);
      ASSERT_EQ(m.GetIndexMapEntry(uint32_t(pick)), int32_t(i));
    }
    for (const Handle& h : live) {
      ASSERT_TRUE(h.ref->IsInstance());
      const int32_t index = h.ref->GetInstanceIndex();
      ASSERT_GE(index, 0);
      ASSERT_LT(size_t(index), model.size());
      ASSERT_EQ(model[size_t(index)], h.marker);
      S4DFloatMatrix matrix;
      S3DColor color;
      ASSERT_TRUE(h.ref->GetInstanceMatrix(matrix, color));
      ASSERT_EQ(matrix.m[0][3], h.marker);
    }
    // Two handles on one instance are equal, handles on two are not (each
    // against its neighbour every round, against all now and then).
    for (size_t i = 1; i < live.size(); ++i)
      ASSERT_EQ(live[i].ref->IsEqual(*live[i - 1].ref), live[i].marker == live[i - 1].marker);
    if (round % 100 == 0) {
      for (const Handle& h : live)
        for (const Handle& other : live) ASSERT_EQ(h.ref->IsEqual(*other.ref), h.marker == other.marker);
    }
    for (const Handle& h : dead) {
      ASSERT_FALSE(h.ref->IsInstance());
      ASSERT_EQ(h.ref->GetInstanceIndex(), -1);
      S4DFloatMatrix matrix;
      S3DColor color;
      ASSERT_FALSE(h.ref->GetInstanceMatrix(matrix, color));
    }
    // Old empty handles are checked a while, then let go.
    while (dead.size() > 16) {
      delete dead.front().ref;
      dead.erase(dead.begin());
    }
  }
  EXPECT_GT(marker, 1000.0f) << "the walk inserted many instances";
  for (const Handle& h : live) delete h.ref;
  for (const Handle& h : dead) delete h.ref;
}

}  // namespace
}  // namespace instancing_test
}  // namespace MirelGL
