// Hostile use of the compiler's records: operand trees that share or hold
// themselves, value stacks and scope chains a hundred thousand long, frame
// tables cut to nonsense counts and contexts ended with rings of nests and
// code points nobody registered.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_package.h"
#include "vantor/vantor_expr_value.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor_compiler_fixture.h"

namespace VantorCompilerTest {
namespace vantor_compile_records_attack_test {

using Shared = LExprValue::Shared;
using CodePoint = LCompiler::CodePoint;
using CodeNest = LCompiler::CodeNest;
using Context = LCompiler::Context;

const LType kInt(typeInt32);
constexpr int kLong = 100000;

// A ladder whose every rung takes the rung below as both operands: a
// tree of 2^depth paths over depth + 1 records.
Shared Ladder(int depth, bool constantBottom) {
  Shared at = LExprValue::ConstInteger(1);
  at->m_flagConstExpr = constantBottom;
  for (int i = 0; i < depth; i++) {
    auto rung = std::make_shared<LExprValue>();
    rung->SetKindWith(LExprValue::exprElementAt, at, at);
    at = rung;
  }
  return at;
}

// Operands shared by many parents are visited once: the walk is as long as
// the records, not as the paths through them.
TEST(VantorExprValueAttack, SharedOperandsAreWalkedOnce) {
  for (bool constant : {true, false}) {
    Shared top = Ladder(64, constant);
    EXPECT_EQ(top->IsConstExpr(), constant);
  }
}

// A record that holds itself through its operands (a fault of its maker)
// still answers, and does not walk forever.
TEST(VantorExprValueAttack, WalksEndOnOperandRings) {
  for (int ring : {1, 2, 3, 7}) {
    std::vector<Shared> records;
    for (int i = 0; i < ring; i++) {
      auto record = std::make_shared<LExprValue>();
      record->SetKind(LExprValue::exprAddress);
      records.push_back(record);
    }
    for (int i = 0; i < ring; i++) records[i]->SetOperand1(records[(i + 1) % ring]);
    records[0]->SetOperand2(records[ring - 1]);
    EXPECT_TRUE(records[0]->IsConstExpr()) << ring;
    EXPECT_FALSE(records[0]->IsFetchAddrType()) << ring;
    EXPECT_FALSE(records[0]->GetInnermostFirst()) << ring;  // no first operand is empty
    records[ring - 1]->m_flagConstExpr = false;
    EXPECT_FALSE(records[0]->IsConstExpr()) << ring;
    for (auto& record : records) record->SetKindWith(LExprValue::exprValue, nullptr, nullptr);
  }
}

class VantorExprValueHeapAttack : public CompilerFixture {};

// A long chain of values over engine objects, copied and assigned in the
// middle, answers its walks and gives every object back when released at
// once.
TEST_F(VantorExprValueHeapAttack, LongChainsOverObjectsAreReleasedWhole) {
  Shared chain = LExprValue::ConstString(m_vm, u"\U0001F600 leaf");
  Shared middle;
  for (int i = 0; i < kLong; i++) {
    auto link = std::make_shared<LExprValue>(*LExprValue::ConstString(m_vm, u"\xD800"));
    link->SetKindWith(i % 2 ? LExprValue::exprAddress : LExprValue::exprDerefAddress, chain, nullptr);
    chain = link;
    if (i == kLong / 2) middle = chain;
  }
  EXPECT_TRUE(chain->IsConstExpr());
  EXPECT_FALSE(chain->IsFetchAddrType());
  ASSERT_TRUE(chain->GetInnermostFirst());
  EXPECT_FALSE(chain->GetInnermostFirst()->GetOperand1());
  LExprValue copy(*chain);
  *middle = *middle->GetOperand1();  // takes over what it held: no ring
  copy = copy;
  *chain = *chain->GetOperand1();
  EXPECT_TRUE(copy.IsConstExpr());
  chain.reset();
  middle.reset();
}

// Purging a value stack whose later records hold the earlier ones (the
// usual shape of an expression) clears them all without one pass per
// record.
TEST(VantorExprValueAttack, PurgingLongStacksIsLinear) {
  for (bool laterHoldsEarlier : {true, false}) {
    LExprValueList stack;
    Shared previous;
    for (int i = 0; i < kLong; i++) {
      auto record = std::make_shared<LExprValue>();
      if (previous) {
        if (laterHoldsEarlier) record->SetOperand1(previous);
        else previous->SetOperand1(record);
      }
      stack.Push(record);
      previous = record;
    }
    previous.reset();
    EXPECT_EQ(stack.PurgeUnshared(), kLong);
    EXPECT_EQ(stack.GetCount(), kLong);
  }
}

// A count below zero keeps no slot at all: the next variable takes the
// table's first slot, never one of the enclosing table's.
TEST(VantorFrameSlotAttack, TruncateBelowZeroKeepsNothing) {
  auto outer = std::make_shared<LLocalVarArray>();
  outer->AddLocalVar(u"base", kInt);
  for (int32_t count : {-1, -2, INT32_MIN}) {
    LLocalVarArray table(outer);
    table.AddLocalVar(u"a", kInt);
    table.Truncate(count);
    EXPECT_EQ(table.m_count, 0) << count;
    EXPECT_TRUE(table.m_variables.empty()) << count;
    auto next = table.AddLocalVar(u"b", kInt);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->m_offset, 1) << count;
  }
}

// Scopes nested a hundred thousand deep are released from the outermost
// holder without a stack frame per level.
TEST(VantorFrameSlotAttack, DeepScopeChainsAreReleased) {
  std::shared_ptr<LLocalVarArray> table;
  std::shared_ptr<CodeNest> nest;
  for (int i = 0; i < kLong; i++) {
    auto inner = std::make_shared<CodeNest>(CodeNest::nestBlock);
    inner->m_pParent = nest;
    nest = inner;
    table = std::make_shared<LLocalVarArray>(table);
    table->m_count = 1;
  }
  EXPECT_EQ(table->GetBase(), kLong - 1);
  EXPECT_EQ(table->AddLocalVar(u"deep", kInt)->m_offset, kLong);
  EXPECT_EQ(nest->GetLocalVarArray()->GetBase(), 0);
  std::weak_ptr<LLocalVarArray> tableGone = table;
  std::weak_ptr<CodeNest> nestGone = nest;
  table.reset();
  nest.reset();
  EXPECT_TRUE(tableGone.expired());
  EXPECT_TRUE(nestGone.expired());
}

class VantorCompileContextAttack : public CompilerFixture {};

// A context ended early frees every nest and code point however they hold
// each other, the ones it never registered included, with the namespaces
// and values the nests hold.
TEST_F(VantorCompileContextAttack, RingsThroughUnregisteredPointsAreBroken) {
  enum Holder { continuePoint, breakJump, label, forwardJump, closedNest, snapshotOnly };
  for (Holder holder : {continuePoint, breakJump, label, forwardJump, closedNest, snapshotOnly}) {
    std::weak_ptr<CodeNest> nestGone;
    std::weak_ptr<CodePoint> pointGone;
    {
      auto context = std::make_shared<Context>();
      auto function = std::make_shared<CodeNest>(CodeNest::nestFunction);
      auto loop = std::make_shared<CodeNest>(CodeNest::nestWhile);
      loop->m_pParent = function;
      LPtr<LNamespace>::AddRef(m_vm->m_globalNamespace.Ptr());
      loop->m_pNamespace = LPtr<LNamespace>(m_vm->m_globalNamespace.Ptr());
      loop->m_xvalSwitch = LExprValue::ConstString(m_vm, u"held");
      auto point = std::make_shared<CodePoint>();
      point->m_pNest = loop;
      point->m_arrayLocalVars.push_back(loop->GetLocalVarArray());
      context->m_pNest = holder == closedNest ? function : loop;
      switch (holder) {
        case continuePoint: loop->m_cpContinue = point; break;
        case breakJump: loop->m_arrayBreakJumps.push_back(std::make_shared<LCompiler::JumpPoint>(point, point)); break;
        case label:
          loop->m_cpDefault = point;
          context->m_mapLabels[u"\U00020000"] = LCompiler::LabelEntry(point);
          break;
        case forwardJump:
          loop->m_cpNextCase = point;
          context->m_arrayForwardJumps.emplace_back(point, u"\xDC00");
          break;
        case closedNest:
          loop->m_cpBegin = point;
          context->m_arrayJumps.emplace_back(point, nullptr);
          break;
        case snapshotOnly:
          loop->m_cpBegin = point;
          context->m_arrayLocalScopes.push_back({loop->GetLocalVarArray(), point, nullptr});
          break;
      }
      nestGone = loop;
      pointGone = point;
    }
    EXPECT_TRUE(nestGone.expired()) << holder;
    EXPECT_TRUE(pointGone.expired()) << holder;
  }
}


// Each thread has its own current package: guards nested deep and unwound
// by exceptions on several threads at once put back each thread's own.
TEST(VantorPackageAttack, GuardsOnSeveralThreadsStayApart) {
  constexpr int kThreads = 4;
  constexpr int kDepth = 200;
  std::vector<std::unique_ptr<LPackage>> packages;
  for (int i = 0; i < kThreads * kDepth; i++) {
    packages.push_back(std::make_unique<LPackage>(LPackage::kindInclude, u"\U0001F4E6"));
  }
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      LPackage* const base = packages[t * kDepth].get();
      LPackage::Current outer(base);
      const auto nest = [&](const auto& self, int depth) -> void {
        LPackage* const mine = packages[t * kDepth + depth].get();
        LPackage::Current guard(mine);
        if (LPackage::GetCurrent() != mine) wrong[t]++;
        if (depth + 1 < kDepth) {
          try {
            self(self, depth + 1);
          } catch (const std::runtime_error&) {
          }
        }
        if (LPackage::GetCurrent() != mine) wrong[t]++;
        if (depth % 3 == 0) throw std::runtime_error("unwind");
      };
      try {
        nest(nest, 1);
      } catch (const std::runtime_error&) {
      }
      if (LPackage::GetCurrent() != base) wrong[t]++;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(wrong[t], 0) << t;
  EXPECT_EQ(LPackage::GetCurrent(), nullptr);
}

}  // namespace
}  // namespace VantorCompilerTest
