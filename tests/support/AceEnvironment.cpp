// Keeps ACE initialised for the whole test program, as a handler does for
// its whole life while its threads come and go.
//
// Every Thread holds an ACE reference in the state it shares with its
// running thread, and the running thread may release that state last. When
// ACE is finalised on a thread other than the one that initialised it and
// then initialised again, ACE loses the log record it kept for the first
// thread (about 8 KB). Tests that start threads one after another would leak
// one such record whenever a worker happened to finish last.
#include "system/Ace.h"

#include <gtest/gtest.h>

namespace
{

class AceEnvironment : public ::testing::Environment
{
public:
    // Deliberately never shut down: ACE's own exit handling finalises it
    // after the last worker has gone.
    void SetUp() override { Quarn::System::Ace::initialize(); }
};

::testing::Environment* const s_aceEnvironment = ::testing::AddGlobalTestEnvironment(new AceEnvironment);

}
