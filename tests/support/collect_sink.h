#ifndef TESTS_SUPPORT_COLLECT_SINK_H
#define TESTS_SUPPORT_COLLECT_SINK_H

/* A collecting sink owned by a test, with the reported codes and the trace texts read back
   oldest first. */

#include <stdint.h>
#include <string>
#include <vector>

#include "platform.h"

class CollectSink {
  public:
    CollectSink() : sink_(CmnErrSinkCreate(1, 1)) {}
    ~CollectSink() { CmnErrSinkFree(sink_); }
    CollectSink(const CollectSink &) = delete;
    CollectSink &operator=(const CollectSink &) = delete;

    CmnErrSink *get() { return &sink_->base; }
    CmnCollectSink *raw() { return sink_; }

    std::vector<uint32_t> codes() const
    {
        std::vector<uint32_t> out;
        for (const CmnErrorRecord *r = sink_->errors; r != nullptr; r = r->next)
            out.insert(out.begin(), r->code);
        return out;
    }

    std::vector<uint32_t> lines() const
    {
        std::vector<uint32_t> out;
        for (const CmnErrorRecord *r = sink_->errors; r != nullptr; r = r->next)
            out.insert(out.begin(), r->sourceLine);
        return out;
    }

    /* Trace texts at the given level, or at every level when level is negative. */
    std::vector<std::string> messages(int level = -1) const
    {
        std::vector<std::string> out;
        for (const CmnMessageRecord *m = sink_->messages; m != nullptr; m = m->next)
            if (level < 0 || m->level == (uint32_t)level)
                out.insert(out.begin(), m->text != nullptr ? m->text : "");
        return out;
    }

    const CmnErrorRecord *newest() const { return sink_->errors; }
    void clear() { CmnErrSinkClear(sink_); }

  private:
    CmnCollectSink *sink_;
};

#endif
