/* The plain forwards of the POSIX calls, each checked at the seam of the call it hands on to. */
#include <gtest/gtest.h>

#include "support/forward_stub.h"
#include "thread_support.h"

namespace {

TEST(PosixForward, EveryForwardHandsItsArgumentsToItsOwnCallAndItsAnswerBack)
{
    SyscallRestorer restore;
    const forward::Row rows[] = {
        forward::row<CmnPthreadCondBroadcast>("pthread_cond_broadcast"),
        forward::row<CmnPthreadCondInit>("pthread_cond_init"),
        forward::row<CmnPthreadCondSignal>("pthread_cond_signal"),
        forward::row<CmnPthreadCondTimedWait>("pthread_cond_timedwait"),
        forward::row<CmnPthreadCondWait>("pthread_cond_wait"),
        forward::row<CmnPthreadCreate>("pthread_create"),
        forward::row<CmnPthreadDetach>("pthread_detach"),
        forward::row<CmnPthreadEqual>("pthread_equal"),
        forward::row<CmnPthreadGetSpecific>("pthread_getspecific"),
        forward::row<CmnPthreadJoin>("pthread_join"),
        forward::row<CmnPthreadKeyCreate>("pthread_key_create"),
        forward::row<CmnPthreadKeyDelete>("pthread_key_delete"),
        forward::row<CmnPthreadMutexLock>("pthread_mutex_lock"),
        forward::row<CmnPthreadMutexTimedLock>("pthread_mutex_timedlock"),
        forward::row<CmnPthreadMutexTryLock>("pthread_mutex_trylock"),
        forward::row<CmnPthreadMutexUnlock>("pthread_mutex_unlock"),
        forward::row<CmnPthreadSelf>("pthread_self"),
        forward::row<CmnPthreadSetSpecific>("pthread_setspecific"),
    };
    /* Every stand-in goes in first, so that a forward reaching another call is recorded
       there instead of handing made-up pointers to the real one. */
    for (const forward::Row &r : rows)
        ASSERT_EQ(0, CmnThreadSetSystemCall(r.entry, r.stub)) << r.entry;
    for (const forward::Row &r : rows)
        EXPECT_TRUE(r.check());
}

} /* namespace */
