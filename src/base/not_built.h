// The answer of a stand-in: a function that waits for a subsystem not built
// yet. Each stand-in carries the marker comment
//     // stand-in: <what> until <subsystem> is built
// so that `grep -rn "stand-in:" src` lists what is still missing.
#pragma once

// The status of a stand-in that reports one: negative, so that callers which
// test for failure see one. Stand-ins whose callers need success to start
// the node, or whose result is a count or a yes/no, keep that value instead.
constexpr int QN_NOT_BUILT = -90;
// The shared error text of a stand-in whose caller prints the reason.
constexpr const char* QN_NOT_BUILT_TEXT = "Not built";

// Puts "Not built" in the shared error text and returns QN_NOT_BUILT.
int not_built();
