#pragma once
// Per-sample math on the node's children. Unary: "sin" "cos" "tan" "tanh" "asinh" "ln" "log" (base 10)
// "log2" "exp" "abs" "sqrt" "ceil" "floor" "round" on child 0. Variadic, folded left over any number of
// children: "add" "sub" "mul" "div" "mod" "min" "max" "pow" "and" "or" and the comparisons "le" "leq"
// "ge" "geq" "eq" (1 when true, 0 otherwise; "and"/"or" take a sample of exactly 1 as true; "div" by
// exactly 0 gives 0). With no children they output silence; with one, that child unchanged.

#include "elem/GraphNode.h"

namespace elem {

template <typename FloatType>
void registerMathNodes(const NodeTypeRegistrar<FloatType>& add);

} // namespace elem
