// The run-time support functions of compiled Kavren code: every operation
// on a Kavren value is one naked call of these. Each takes its Kavren
// context from the calling context's Kavren-context word (without one it
// returns "no Kavren context" and touches nothing), puts a result into r0,
// and raises Kavren exceptions only: it returns null in every other case.
//
// Values are whole 64-bit slots: objects and host texts are host
// pointers, truths all ones or 0, VM pointers {handle word, offset}.
#pragma once
#include <cstdint>

namespace ZCSMirel2Processor {
class Context;
}

namespace Kavren {
class KSContext;
}

// The number of run-time support functions.
inline constexpr uint32_t kKavrenRuntimeFunctionCount = 95;

// The Kavren context of a calling context, or null.
Kavren::KSContext* KavrenContextOf(ZCSMirel2Processor::Context* context);

// The texts a statement's "+=" to an object local has grown in place, over
// all threads: for tests that count the work of a loop of appends.
uint64_t KavrenAppendsInPlaceForTests();
// Texts joined with a number by "__nks_operator_join_number" without
// boxing the number, for the tests that count a loop's work.
uint64_t KavrenTextJoinsForTests();
// The kind checks of untyped parameters that answered a plain 64-bit
// Integer and that answered another kind, over all threads (for tests).
uint64_t KavrenPlainIntegerArgumentsForTests();
uint64_t KavrenOtherArgumentsForTests();

extern "C" {
const char16_t* zcs_nakedcall___nks_add_ref(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_release_ref(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_add_ptr_ref(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_release_ptr_ref(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_realize_integer(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_integer_argument(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_realize_real_number(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_boolean(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_logical_not(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_realize_pointer(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_create_pointer(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_bound_pointer(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_check_pointer_move(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_new_pointer(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_new_Pointer(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_new_Array(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_new_String(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_new_Object(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_new_hash_map(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_join_number(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_new_integer(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_new_real_number(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_new_typed_integer(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_cast_object(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_clone_object(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_call_function_virtual(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_call_function_obj(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_call_function_proto(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_set_currrent_position(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_set_exception_position(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_is_exception(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_throw_exception(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_get_member_as(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_get_member_dynamic(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_get_element_as(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_plus(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_negate(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_bit_not(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_increment(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_decrement(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_add(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_sub(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_mul(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_div(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_mod(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_bit_and(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_bit_or(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_bit_xor(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_shift_left(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_shift_right(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_append_local(ZCSMirel2Processor::Context* context,
                                                       uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_append_local_text(ZCSMirel2Processor::Context* context,
                                                            uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_compound_add(ZCSMirel2Processor::Context* context,
                                                       uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_compound_sub(ZCSMirel2Processor::Context* context,
                                                       uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_compound_mul(ZCSMirel2Processor::Context* context,
                                                       uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_compound_div(ZCSMirel2Processor::Context* context,
                                                       uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_compound_mod(ZCSMirel2Processor::Context* context,
                                                       uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_compound_bit_and(ZCSMirel2Processor::Context* context,
                                                       uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_compound_bit_or(ZCSMirel2Processor::Context* context,
                                                       uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_compound_bit_xor(ZCSMirel2Processor::Context* context,
                                                       uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_compound_shift_left(ZCSMirel2Processor::Context* context,
                                                       uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_compound_shift_right(ZCSMirel2Processor::Context* context,
                                                       uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_compound_shift_right_arithmetic(ZCSMirel2Processor::Context* context,
                                                       uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_shift_right_arithmetic(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_less_equal(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_less_than(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_grater_equal(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_grater_than(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_equal(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_not_equal(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_move(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_move_add(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_move_sub(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_move_mul(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_move_div(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_move_mod(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_move_bit_and(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_move_bit_or(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_move_bit_xor(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_move_shift_left(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_move_shift_right(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_move_shift_left_arithmetic(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_pointer_equal(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_pointer_not_equal(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_ptr_operator_equal(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_ptr_operator_not_equal(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_logical_and(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_logical_or(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
const char16_t* zcs_nakedcall___nks_operator_instance_of(ZCSMirel2Processor::Context* context, uint64_t* arguments) noexcept;
}
