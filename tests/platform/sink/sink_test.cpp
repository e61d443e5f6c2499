/*
 * Tests the error-sink layer: the result rule of CmnErrSinkReport, how library routines refuse
 * under different sinks, the collecting sink from CmnErrSinkCreate, and the forwarding sink from
 * CmnErrSinkCreateTee. A local Recorder embeds a CmnErrSink whose two callbacks cast the context
 * back to the Recorder and append a line such as "r:E21,5,77" or "a:M9,step,5" to a shared log.
 * Each test then compares that log with the exact sequence it expects, so both content and order
 * are checked. Because makeRecorder returns a copy, each test must point the sink's context at the
 * Recorder it keeps before using it.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "platform.h"
#include "support/collect_sink.h"

namespace {

/* A sink of the caller's own, answering with a fixed value and recording what it saw. */
struct Recorder {
    // Handed to the code under test; the tests set its context to the whole Recorder, not to this
    // member, and the callbacks rely on that.
    CmnErrSink sink;
    // Returned unchanged by both callbacks, whatever they were given, so tests can see whether the
    // caller uses the sink's answer or its own code.
    int32_t answer;
    // Shared between recorders so that the order of calls across several targets shows in one
    // vector.
    std::vector<std::string> *log;
    // Prefixes every entry, telling apart the recorders that write to one log.
    const char *name;
};

int32_t recordError(void *context, uint32_t code, uint32_t osError, uint32_t line)
{
    Recorder *r = static_cast<Recorder *>(context);
    r->log->push_back(std::string(r->name) + ":E" + std::to_string(code) + "," +
                      std::to_string(osError) + "," + std::to_string(line));
    return r->answer;
}

// A null text is logged as "(null)", so a message without text still leaves an entry.
int32_t recordMessage(void *context, uint32_t level, const char *text, uint32_t line)
{
    Recorder *r = static_cast<Recorder *>(context);
    r->log->push_back(std::string(r->name) + ":M" + std::to_string(level) + "," +
                      (text ? text : "(null)") + "," + std::to_string(line));
    return r->answer;
}

Recorder makeRecorder(std::vector<std::string> *log, const char *name, int32_t answer = 0)
{
    // The fields are context, onError and onMessage in that order; context stays null because this
    // object is copied out, and only the caller knows the copy's final address.
    Recorder r{{nullptr, recordError, recordMessage}, answer, log, name};
    return r;
}

} /* namespace */

/* Whatever the sink answers, a failure report yields a failure code, never 0. */
TEST(SinkReport, FailureSurvivesWhateverTheSinkAnswers)
{
    std::vector<std::string> log;
    struct Case {
        const char *what;
        bool haveSink;
        bool haveCallback;
        int32_t answer;
        int32_t expected;
    } cases[] = {
        {"no sink", false, false, 0, 21},
        {"sink without error callback", true, false, 0, 21},
        {"callback answering 0 (log-file sink)", true, true, 0, 21},
        {"callback answering the code", true, true, 21, 21},
        {"callback answering another failure", true, true, 7, 7},
    };
    // Only the last three cases reach a callback, which is why the log below holds exactly three
    // entries.
    for (const Case &c : cases) {
        Recorder r = makeRecorder(&log, "r", c.answer);
        // Set after the copy has landed in r, since the context from makeRecorder is null.
        r.sink.context = &r;
        if (!c.haveCallback)
            r.sink.onError = nullptr;
        // Worked through: answers 0 and 21 both give 21, the reported code, while answer 7 gives
        // 7, so a nonzero answer replaces the code and zero falls back to it.
        EXPECT_EQ(c.expected, CmnErrSinkReport(c.haveSink ? &r.sink : nullptr, 21, 5, 77))
            << c.what;
    }
    EXPECT_EQ((std::vector<std::string>{"r:E21,5,77", "r:E21,5,77", "r:E21,5,77"}), log);
}

/* A routine refuses with its own code whether the sink is missing, lacks the callback, or
   answers 0 as the log-file sink does. */
TEST(SinkReport, RoutinesRefuseWhateverTheSink)
{
    std::vector<std::string> log;
    // Without an error callback this sink logs nothing, so every entry below comes from the sink
    // named zero.
    Recorder silent = makeRecorder(&log, "silent");
    silent.sink.context = &silent;
    silent.sink.onError = nullptr;
    Recorder zero = makeRecorder(&log, "zero", 0);
    zero.sink.context = &zero;
    CmnErrSink *sinks[] = {nullptr, &silent.sink, &zero.sink};
    // Each of the four calls is refused once per sink, and only the zero sink adds to the log,
    // giving four entries.
    for (CmnErrSink *sink : sinks) {
        char out[32];
        int32_t seconds = 0;
        EXPECT_EQ(0u, CmnStrLen(nullptr, sink));
        EXPECT_EQ(nullptr, CmnStrDup(nullptr, sink));
        EXPECT_EQ(CMN_ERR_BUFFER, CmnTimeFormatIso8601(out, 24, 0, &seconds, sink));
        EXPECT_EQ(CMN_ERR_BAD_ARGUMENT, CmnTimeFormatIso8601(out, 32, 3, &seconds, sink));
    }
    // Only a prefix of each entry is compared, leaving the source line unchecked; entry 0 comes
    // from the length call and entry 2 from the size-24 buffer.
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ(0u, log[0].find("zero:E23,0,"));
    EXPECT_EQ(0u, log[2].find("zero:E21,0,"));
}

TEST(CollectingSink, KeepsErrorsAndMessagesNewestFirst)
{
    // The two arguments choose whether errors and messages are kept; both are on here.
    CmnCollectSink *sink = CmnErrSinkCreate(1, 1);
    ASSERT_NE(nullptr, sink);
    EXPECT_EQ(sink, sink->base.context);

    // The collecting sink answers with the code it was given, so it never turns a report into
    // another result.
    EXPECT_EQ(23, sink->base.onError(sink->base.context, 23, 0, 10));
    EXPECT_EQ(24, sink->base.onError(sink->base.context, 24, 9, 20));
    ASSERT_NE(nullptr, sink->errors);
    // The head of the list is the newest record: 24 came after 23.
    EXPECT_EQ(24u, sink->errors->code);
    EXPECT_EQ(9u, sink->errors->osError);
    EXPECT_EQ(20u, sink->errors->sourceLine);
    ASSERT_NE(nullptr, sink->errors->next);
    EXPECT_EQ(23u, sink->errors->next->code);
    EXPECT_EQ(nullptr, sink->errors->next->next);

    char text[16];
    strcpy(text, "first");
    EXPECT_EQ(9, sink->base.onMessage(sink->base.context, 9, text, 30));
    // Overwriting the caller's buffer must not change what was stored, so the sink keeps its own
    // copy of the text.
    memset(text, 'x', sizeof(text) - 1); /* the reporter's buffer goes away */
    // A null text is kept as null rather than refused; the answer is the level, 17.
    EXPECT_EQ(17, sink->base.onMessage(sink->base.context, 17, nullptr, 40));
    ASSERT_NE(nullptr, sink->messages);
    EXPECT_EQ(17u, sink->messages->level);
    EXPECT_EQ(nullptr, sink->messages->text);
    ASSERT_NE(nullptr, sink->messages->next);
    EXPECT_STREQ("first", sink->messages->next->text);
    EXPECT_EQ(30u, sink->messages->next->sourceLine);

    /* Cleared, the sink is empty and still collects. */
    CmnErrSinkClear(sink);
    EXPECT_EQ(nullptr, sink->errors);
    EXPECT_EQ(nullptr, sink->messages);
    // The macro reports code 3 with osError 0 through the sink's error callback.
    CMN_REPORT(&sink->base, 3, 0);
    ASSERT_NE(nullptr, sink->errors);
    EXPECT_EQ(3u, sink->errors->code);
    // Clearing leaves the sink allocated; this call frees it.
    CmnErrSinkFree(sink);
}

// Errors and messages are switched independently: each case reports one of each and checks which
// list holds an entry.
TEST(CollectingSink, ChoiceOfWhatToCollect)
{
    struct Case {
        int errors;
        int messages;
        bool keepsError;
        bool keepsMessage;
    } cases[] = {
        {1, 0, true, false}, {0, 1, false, true}, {0, 0, false, false}, {1, 1, true, true}};
    for (const Case &c : cases) {
        CmnCollectSink *sink = CmnErrSinkCreate(c.errors, c.messages);
        ASSERT_NE(nullptr, sink);
        // The code comes back as 12 even when errors are not kept.
        EXPECT_EQ(12, CMN_REPORT(&sink->base, 12, 0));
        CMN_TRACE(&sink->base, 0, "note");
        EXPECT_EQ(c.keepsError, sink->errors != nullptr) << c.errors << c.messages;
        EXPECT_EQ(c.keepsMessage, sink->messages != nullptr) << c.errors << c.messages;
        CmnErrSinkFree(sink);
    }
}

TEST(ForwardingSink, FiveTargetsGetEveryReportInOrder)
{
    std::vector<std::string> log;
    const char *names[] = {"a", "b", "c", "d", "e"};
    // Default-built and then assigned, so each context is set only after the copy is in place.
    Recorder r[5];
    for (int i = 0; i < 5; i++) {
        r[i] = makeRecorder(&log, names[i], 99);
        r[i].sink.context = &r[i];
    }
    r[2].sink.onError = nullptr; /* a target without the callback is skipped */
    // The target list ends at a null pointer, cast so that it travels through the variable
    // argument list as a pointer.
    CmnTeeSink *tee = CmnErrSinkCreateTee(&r[0].sink, &r[1].sink, &r[2].sink, &r[3].sink,
                                          &r[4].sink, (CmnErrSink *)nullptr);
    ASSERT_NE(nullptr, tee);
    // The target without an error callback is still counted; it is only skipped when an error is
    // forwarded.
    EXPECT_EQ(5, tee->count);
    EXPECT_EQ(tee, tee->base.context);

    /* The forwarder answers with what it was given, not with the targets' answers. */
    EXPECT_EQ(51, CMN_REPORT(&tee->base, 51, 4));
    // The macro passes the line it stands on, which is the line above this one.
    uint32_t line = __LINE__ - 1;
    EXPECT_EQ(9, tee->base.onMessage(tee->base.context, 9, "step", 5));

    std::string l = std::to_string(line);
    // All targets get the error before any gets the message, each in the order given; c receives
    // only the message.
    EXPECT_EQ((std::vector<std::string>{"a:E51,4," + l, "b:E51,4," + l, "d:E51,4," + l,
                                        "e:E51,4," + l, "a:M9,step,5", "b:M9,step,5", "c:M9,step,5",
                                        "d:M9,step,5", "e:M9,step,5"}),
              log);
    CmnErrSinkFreeTee(tee);
    // Freeing a null forwarder is accepted.
    CmnErrSinkFreeTee(nullptr);
}

/* Nine targets need the reference array doubled twice (4, 8, 16); none may be lost or
   written past the array. */
TEST(ForwardingSink, GrowsTwiceWithoutLosingTargets)
{
    CollectSink t[9];
    CmnTeeSink *tee =
        CmnErrSinkCreateTee(t[0].get(), t[1].get(), t[2].get(), t[3].get(), t[4].get(), t[5].get(),
                            t[6].get(), t[7].get(), t[8].get(), (CmnErrSink *)nullptr);
    ASSERT_NE(nullptr, tee);
    ASSERT_EQ(9, tee->count);
    // The stored targets keep the order of the arguments after both growths.
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(t[i].get(), tee->targets[i]) << i;
    CMN_REPORT(&tee->base, 44, 7);
    for (int i = 0; i < 9; i++) {
        // Each target receives the one report exactly once.
        EXPECT_EQ(std::vector<uint32_t>{44}, t[i].codes()) << i;
        EXPECT_EQ(7u, t[i].newest()->osError) << i;
    }
    CmnErrSinkFreeTee(tee);
}

TEST(ForwardingSink, StopsAtFirstNullAndMayHaveNoTargets)
{
    CollectSink kept;
    CollectSink ignored;
    // Everything after the first null is ignored, so ignored is never registered.
    CmnTeeSink *one = CmnErrSinkCreateTee(kept.get(), (CmnErrSink *)nullptr, ignored.get(),
                                          (CmnErrSink *)nullptr);
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(1, one->count);
    CMN_REPORT(&one->base, 32, 0);
    EXPECT_EQ(std::vector<uint32_t>{32}, kept.codes());
    EXPECT_TRUE(ignored.codes().empty());
    CmnErrSinkFreeTee(one);

    CmnTeeSink *none = CmnErrSinkCreateTee((CmnErrSink *)nullptr);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0, none->count);
    // With no targets the forwarder still answers with the code, and with the level for messages.
    EXPECT_EQ(45, none->base.onError(none->base.context, 45, 0, 1));
    EXPECT_EQ(17, none->base.onMessage(none->base.context, 17, "x", 1));
    CmnErrSinkFreeTee(none);
}
