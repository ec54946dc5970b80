// Routines shared by both sets of vector-math forms (internal to the
// vector-math files).
#pragma once
#include "zsl/qln_vector_math.h"

void zslVectorNegateAnyForm(ZSLVector* v);
void zslMatrixNegateAnyForm(ZSLMatrix* m);
