// Code buffer records, code points, nests, the compile context and the
// frame slots of local variables.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_local_var.h"
#include "vantor_compiler_fixture.h"

namespace VantorCompilerTest {
namespace vantor_compile_context_test {

using CodePoint = LCompiler::CodePoint;
using CodeNest = LCompiler::CodeNest;
using Context = LCompiler::Context;
using SourceRange = LCodeBuffer::SourceRange;

// Takes one frame slot; the offsets expected in the tests below count on it.
const LType kInt(typeInt32);

TEST(VantorCodeBufferRecords, FindSourceRangeOfCode) {
  // The first two numbers of a range are code indices, the end excluded: index 10 lies in {10,
  // 20}, not in {0, 10}. If no range contains the index, the one ending last before it is taken,
  // and failing that the one beginning first.
  const struct {
    const char* name;
    std::vector<SourceRange> ranges;
    uint32_t index;
    int expected;  // index of the range found, -1 for none
  } cases[] = {
      {"no ranges", {}, 0, -1},
      {"inside the first", {{0, 10, 0, 5}, {10, 20, 5, 9}}, 9, 0},
      {"begin of the second", {{0, 10, 0, 5}, {10, 20, 5, 9}}, 10, 1},
      {"after both: the one ending last", {{0, 10, 0, 5}, {10, 20, 5, 9}}, 25, 1},
      {"ending last stored first", {{10, 20, 5, 9}, {0, 10, 0, 5}}, 25, 0},
      {"before all: the one beginning first", {{8, 9, 0, 1}, {5, 6, 1, 2}}, 2, 1},
      {"between: the one ending before wins", {{0, 3, 0, 1}, {8, 9, 1, 2}}, 5, 0},
      {"ties on the end: the first", {{0, 10, 0, 1}, {4, 10, 1, 2}, {20, 30, 2, 3}}, 12, 0},
      {"ties on the begin: the first", {{5, 6, 0, 1}, {5, 9, 1, 2}}, 1, 0},
      {"the first containing", {{0, 10, 0, 1}, {2, 4, 1, 2}}, 3, 0},
  };
  for (const auto& c : cases) {
    LCodeBuffer code;
    for (const SourceRange& range : c.ranges) code.AddSourceRange(range);
    const SourceRange* found = code.FindSourceRangeOfCode(c.index);
    // Pointers into the buffer's list are compared, so the position counts and not equal contents.
    // This one is taken after the last AddSourceRange, as adding could move the elements.
    const SourceRange* expected = c.expected < 0 ? nullptr : &code.m_arraySourceRanges[size_t(c.expected)];
    EXPECT_EQ(found, expected) << c.name;
  }
}

TEST(VantorCodeBufferRecords, WordReadsAreBoundsChecked) {
  LCodeBuffer code;
  EXPECT_THROW(code.GetWordAt(0), std::out_of_range);
  code.m_code.push_back(MakeWord(codeInvalid, 0, 0, 0, 5));
  EXPECT_EQ(code.GetWordAt(0).imm, 5);
  // With one word stored, index 1 is the first one past the end and must throw just as index 0 did
  // on the empty buffer.
  EXPECT_THROW(code.GetWordAt(1), std::out_of_range);
}

TEST(VantorCodeBufferRecords, ScopesAddedAreFoundHalfOpen) {
  LCodeBuffer code;
  auto variables = std::make_shared<LLocalVarArray>();
  code.AddLocalScope(variables, 2, 4);
  for (int32_t index : {1, 2, 3, 4}) {
    // A new vector for each index, so its size counts the hits of that index alone.
    std::vector<LCodeBuffer::LocalScope> scopes;
    code.GetLocalVarArraysAt(index, scopes);
    EXPECT_EQ(scopes.size(), index == 2 || index == 3 ? 1u : 0u) << index;
  }
  // The test's own pointer and the buffer's. The result vectors died with their loop turns and no
  // longer count.
  EXPECT_EQ(variables.use_count(), 2);
}

class VantorCodeBufferObjects : public CompilerFixture {};

TEST_F(VantorCodeBufferObjects, AddObjectKeepsEachObject) {
  // Raw pointers on purpose: they add no count, so the check below sees just what the buffer
  // holds.
  std::vector<LObject*> objects;
  for (int i = 0; i < 3; i++) {
    LPtr<LObject> made(new LArrayObj(m_vm->GetArrayClass()));
    objects.push_back(made.Ptr());
    // The result is the object's index in m_objects, given out in order from 0.
    EXPECT_EQ(m_code->AddObject(made), i);
  }
  EXPECT_EQ(m_code->AddObject(LPtr<LObject>()), 3);  // null is kept as null
  for (LObject* object : objects) EXPECT_EQ(object->m_refCount.load(), 1);  // the buffer's only
  EXPECT_EQ(m_code->m_objects[1].Ptr(), objects[1]);
}

TEST(VantorCodePoint, MadeAloneAndCopied) {
  CodePoint alone(true);
  EXPECT_EQ(alone.m_iSourcePos, 0u);
  // -1 stands for a point not yet tied to a code index, as 0 is a valid one.
  EXPECT_EQ(alone.m_iCode, -1);
  EXPECT_TRUE(alone.m_flagAtInstruction);
  EXPECT_FALSE(alone.m_pNest);
  EXPECT_TRUE(alone.m_arrayLocalVars.empty());
  EXPECT_EQ(alone.m_iStackDepth, 0);
  EXPECT_FALSE(CodePoint().m_flagAtInstruction);

  auto nest = std::make_shared<CodeNest>(CodeNest::nestBlock);
  auto array = std::make_shared<LLocalVarArray>();
  alone.m_pNest = nest;
  alone.m_arrayLocalVars.push_back(array);
  alone.m_iCode = 4;
  CodePoint copy(alone);
  EXPECT_EQ(copy.m_iCode, 4);
  EXPECT_EQ(copy.m_pNest, nest);
  // The vector is its own, its arrays shared.
  alone.m_arrayLocalVars.push_back(std::make_shared<LLocalVarArray>());
  ASSERT_EQ(copy.m_arrayLocalVars.size(), 1u);
  EXPECT_EQ(copy.m_arrayLocalVars[0], array);
}

// A snapshot keeps what the table held when the point was taken.
TEST(VantorCodePoint, DeclarationsAfterThePointLeaveItsSnapshot) {
  auto function = std::make_shared<CodeNest>(CodeNest::nestFunction);
  function->GetLocalVarArray()->AddLocalVar(u"a", kInt);
  auto block = std::make_shared<CodeNest>(CodeNest::nestBlock);
  block->m_pParent = function;
  auto var = block->GetLocalVarArray()->AddLocalVar(u"b", kInt);

  CodePoint point;
  point.m_pNest = block;
  // Taken outermost first, so index 0 is the function's table and index 1 the block's.
  for (const auto& nest : {function, block}) point.m_arrayLocalVars.push_back(nest->m_pLocalVars->MakeSnapshot());
  block->m_pLocalVars->AddLocalVar(u"c", LType(typeObject));

  const LLocalVarArray& snapshot = *point.m_arrayLocalVars[1];
  // A snapshot is cut off from the parent table; the outer variables are found through the point's
  // own list instead.
  EXPECT_FALSE(snapshot.m_parent);
  EXPECT_EQ(snapshot.m_count, 1);
  EXPECT_EQ(snapshot.GetLocalVarAs(u"b"), var);  // the variable itself, shared
  EXPECT_FALSE(snapshot.GetLocalVarAs(u"c"));
  EXPECT_EQ(snapshot.m_variables.size(), 1u);
  // The live table has gone on: one slot for b and two for the object c make 3, while the snapshot
  // stays at 1.
  EXPECT_EQ(block->m_pLocalVars->m_count, 3);
}

TEST(VantorCodePoint, JumpsAndLabels) {
  auto jump = std::make_shared<CodePoint>(true);
  // A null label is allowed and becomes the empty string.
  LCompiler::ForwardJumpPoint unnamed(jump, nullptr);
  EXPECT_EQ(unnamed.m_strLabel, u"");
  LCompiler::ForwardJumpPoint named(jump, u"again");
  LCompiler::ForwardJumpPoint copy(named);
  EXPECT_EQ(copy.m_strLabel, u"again");
  EXPECT_EQ(copy.m_cpJump, jump);
  LCompiler::JumpPoint fixed(jump, std::make_shared<CodePoint>());
  EXPECT_EQ(fixed.m_cpJump, jump);
  EXPECT_FALSE(fixed.m_cpDest->m_flagAtInstruction);
  EXPECT_FALSE(LCompiler::LabelEntry().m_cpLabel);
}

TEST(VantorCodeNest, NewNestsAndTheirVariableTables) {
  CodeNest fresh(CodeNest::nestWhile);
  // The number itself is checked, so an enumerator inserted before nestWhile would fail here.
  EXPECT_EQ(fresh.m_type, 5);
  // The pointers are joined with ||, so a single one that is set fails the whole line.
  EXPECT_FALSE(fresh.m_pParent || fresh.m_pNamespace || fresh.m_pLocalVars || fresh.m_xvalSwitch ||
               fresh.m_xvalObject || fresh.m_cpTryCatch || fresh.m_cpTryFinally || fresh.m_cpNextCase ||
               fresh.m_cpDefault || fresh.m_cpContinue || fresh.m_cpBegin);
  EXPECT_TRUE(fresh.m_arrayUsing.empty() && fresh.m_arrayBreakJumps.empty() && fresh.m_arrayContinueJumps.empty() &&
              fresh.m_arrayDelayImplement.empty());
  EXPECT_EQ(fresh.m_flagEndless, 0);
  EXPECT_EQ(fresh.m_flagReturned, 0);

  // function (table) > if (none) > block: the block's table continues the
  // function's; a chain without tables gives a table without parent.
  auto function = std::make_shared<CodeNest>(CodeNest::nestFunction);
  auto branch = std::make_shared<CodeNest>(CodeNest::nestIf);
  auto block = std::make_shared<CodeNest>(CodeNest::nestBlock);
  branch->m_pParent = function;
  block->m_pParent = branch;
  // Asked for before the function has a table, so there is no parent to link to. The table is kept
  // from then on, and the later call returns the same one.
  auto lone = block->GetLocalVarArray();
  EXPECT_FALSE(lone->m_parent);
  EXPECT_EQ(block->GetLocalVarArray(), lone);  // made once
  // Looking for a parent passes through nests without a table and doesn't make one for them.
  EXPECT_FALSE(branch->m_pLocalVars);

  auto inner = std::make_shared<CodeNest>(CodeNest::nestBlock);
  inner->m_pParent = branch;
  function->GetLocalVarArray()->AddLocalVar(u"x", kInt);
  function->m_pLocalVars->AddLocalVar(u"o", LType(typeObject));
  // The function has its table by now, so the search goes past the if nest and links to it.
  auto table = inner->GetLocalVarArray();
  EXPECT_EQ(table->m_parent, function->m_pLocalVars);
  // The inner block's first variable follows the outer block's.
  EXPECT_EQ(table->AddLocalVar(u"y", kInt)->m_offset, 3);
}

TEST(VantorCompileContext, EmptyAtFirstAndFreedWithoutRings) {
  // Weak pointers, so that watching the three objects doesn't keep them alive past the inner
  // block.
  std::weak_ptr<CodeNest> nestGone;
  std::weak_ptr<CodePoint> pointGone;
  std::weak_ptr<LLocalVarArray> arrayGone;
  {
    // Declared before nest and point, so it is destroyed after them. By then just the context and
    // the ring itself still hold the objects.
    auto context = std::make_shared<Context>();
    EXPECT_FALSE(context->m_pOuter || context->m_pPrototype || context->m_pNest || context->m_pCodeBuffer);
    EXPECT_TRUE(context->m_strFuncName.empty());
    EXPECT_FALSE(context->m_flagCodePointAtEnd);
    EXPECT_EQ(context->m_iBodyCode, 0u);
    EXPECT_EQ(context->m_iStatementCode, 0u);
    EXPECT_TRUE(context->m_arrayValueStack.empty() && context->m_mapLabels.empty() &&
                context->m_arrayForwardJumps.empty() && context->m_arrayCodePoints.empty() &&
                context->m_arrayJumps.empty() && context->m_arrayFetchAddr.empty() &&
                context->m_arrayLocalScopes.empty());

    // A nest whose begin point refers back to the nest, and a snapshot.
    auto nest = std::make_shared<CodeNest>(CodeNest::nestFunction);
    auto point = std::make_shared<CodePoint>();
    point->m_pNest = nest;
    point->m_arrayLocalVars.push_back(nest->GetLocalVarArray());
    // Closes a ring of shared pointers: nest to point and point to nest. Counting alone would
    // never free the two, so the context has to open the ring when it goes.
    nest->m_cpBegin = point;
    context->m_pNest = nest;
    context->m_arrayCodePoints.push_back(point);
    // The point is now held by the label map too, and below by the list of scopes; none of these
    // holds may outlive the context.
    context->m_mapLabels[u"top"] = LCompiler::LabelEntry(point);
    context->m_arrayLocalScopes.push_back({nest->m_pLocalVars, point, point});
    nestGone = nest;
    pointGone = point;
    arrayGone = nest->m_pLocalVars;
  }
  EXPECT_TRUE(nestGone.expired());
  EXPECT_TRUE(pointGone.expired());
  EXPECT_TRUE(arrayGone.expired());
}

TEST(VantorFrameSlots, MethodArgumentsAndPointers) {
  // this (an object: slots 0-1), then one int argument.
  LLocalVarArray arguments;
  auto self = arguments.AddLocalVar(u"this", LType(typeStringObj));
  auto first = arguments.AddLocalVar(u"n", kInt);
  EXPECT_EQ(self->m_offset, 0);
  EXPECT_EQ(first->m_offset, 2);
  // m_count counts slots, not variables: two for the object and one for the int.
  EXPECT_EQ(arguments.m_count, 3);
  EXPECT_FALSE(first->m_flagInitialized);
  EXPECT_EQ(first->m_nFetchAddrRange, 0u);
  EXPECT_EQ(first->m_word3, -1);

  // A Pointer first in a nest whose base is 4 takes 4-6 with an unnamed
  // long at 6; the next variable gets 7.
  auto outer = std::make_shared<LLocalVarArray>();
  outer->AllocLocalVar(LType(typeObject));
  outer->AllocLocalVar(LType(typeObject));
  // A table with a parent numbers its slots on from the parent's end. Two objects of two slots
  // each put the first slot here at 4.
  LLocalVarArray nest(outer);
  auto pointer = nest.AddLocalVar(u"p", LType(typePointer));
  EXPECT_EQ(pointer->m_offset, 4);
  EXPECT_EQ(pointer->m_storage, LLocalVar::storagePointer);
  // Slots are asked for by their number in the frame, not by their place within this table.
  auto hidden = nest.GetLocalVarAt(6);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->m_value.m_type.m_code, typeInt64);
  EXPECT_EQ(hidden->m_storage, LLocalVar::storageValue);
  // The slot has a variable but no name, so source code can't reach the offset by name.
  EXPECT_EQ(nest.GetLocalVarNameAt(6), nullptr);
  EXPECT_EQ(nest.AddLocalVar(u"next", kInt)->m_offset, 7);
  // A fetch_addr pointer takes one word.
  EXPECT_EQ(nest.AddLocalVar(u"f", LType(typePointer, modifierFetchAddr))->m_storage, LLocalVar::storageValue);
  // Own slots alone: 3 for the Pointer, 1 for the int and 1 for the fetched pointer. The 4 of the
  // outer table are not included.
  EXPECT_EQ(nest.m_count, 5);
}

TEST(VantorFrameSlots, TruncateForgetsWhatLiesBeyond) {
  auto outer = std::make_shared<LLocalVarArray>();
  outer->AddLocalVar(u"base", kInt);
  LLocalVarArray table(outer);
  table.AddLocalVar(u"a", kInt);            // 1
  table.AddLocalVar(u"p", LType(typePointer));  // 2-4
  table.AddLocalVar(u"b", kInt);            // 5
  // Put straight into the map, as AddLocalVar would also make a variable at that slot.
  table.m_names[u"free"] = 6;               // a name without variable
  table.Truncate(2);                        // keeps slots 1-2
  EXPECT_EQ(table.m_count, 2);
  EXPECT_TRUE(table.GetLocalVarAs(u"a"));
  EXPECT_TRUE(table.GetLocalVarAs(u"p"));  // begins inside what is kept
  EXPECT_FALSE(table.m_names.count(u"b"));
  // Slot 6 lies beyond the cut, but a name goes only along with a variable that is removed, and
  // this one has none.
  EXPECT_TRUE(table.m_names.count(u"free"));
  // After the cut p still has its name but no longer its offset slot.
  EXPECT_FALSE(table.GetLocalVarAt(4));    // the pointer's long lay beyond
  EXPECT_FALSE(table.GetLocalVarAt(5));
  table.Truncate(10);                       // never grows
  EXPECT_EQ(table.m_count, 2);
  table.Truncate(0);
  EXPECT_TRUE(table.m_variables.empty());
  // The one name left is the one without a variable.
  EXPECT_EQ(table.m_names.size(), 1u);
  // Truncating the inner table leaves the slots of its parent alone.
  EXPECT_EQ(outer->m_count, 1);
}

class VantorFrameSlotClasses : public CompilerFixture {};

TEST_F(VantorFrameSlotClasses, StructuresTakeTheirWordsAtLeastOne) {
  const struct {
    int members;  // ints
    int32_t words;
  } cases[] = {{3, 2}, {0, 1}, {2, 1}, {5, 3}};
  // An int has 4 bytes and a frame word 8, rounded up: 3 ints are 12 bytes and take 2 words, 5
  // ints are 20 bytes and take 3. A structure without members still gets one word, so that it has
  // a slot of its own.
  for (const auto& c : cases) {
    LPtr<LStructureClass> s(new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), u"S"));
    s->m_superClass = m_vm->GetStructureClass();
    for (int i = 0; i < c.members; i++) {
      // The names run a, b, c and so on, so that no two members share one.
      s->m_prototypeArrangement.AddMember(std::u16string(1, char16_t(u'a' + i)), kInt);
    }
    LLocalVarArray table;
    auto variable = table.AllocLocalVar(LType(s.Ptr()));
    ASSERT_TRUE(variable);
    EXPECT_EQ(variable->m_storage, LLocalVar::storageBuffer) << c.members;
    EXPECT_EQ(table.m_count, c.words) << c.members;
    s->ReleaseNamespace();
  }
}

}  // namespace
}  // namespace VantorCompilerTest
