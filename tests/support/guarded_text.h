/* Buffers that show a stray access. A text is placed flush against a page the process may
   not touch, with guard bytes before it: a routine that reads or writes past its terminator
   faults at once, and one that writes before its start changes a guard byte. An output
   buffer has guard bytes on both sides. */
#ifndef TESTS_SUPPORT_GUARDED_TEXT_H
#define TESTS_SUPPORT_GUARDED_TEXT_H

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

static const unsigned char GUARD_BYTE = 0xA5;
static const size_t GUARD_SIZE = 32;

static inline bool GuardIntact(const unsigned char *guard)
{
    for (size_t i = 0; i < GUARD_SIZE; i++) {
        if (guard[i] != GUARD_BYTE) {
            return false;
        }
    }
    return true;
}

class GuardedText {
  public:
    /* Room for texts of up to capacity characters. */
    explicit GuardedText(size_t capacity = 8192)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size_t page = info.dwPageSize;
        dataSize_ = (capacity + GUARD_SIZE + 1 + page - 1) / page * page;
        base_ =
            (char *)VirtualAlloc(NULL, dataSize_ + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD previous = 0;
        VirtualProtect(base_ + dataSize_, page, PAGE_NOACCESS, &previous);
    }
    ~GuardedText() { VirtualFree(base_, 0, MEM_RELEASE); }
    GuardedText(const GuardedText &) = delete;
    GuardedText &operator=(const GuardedText &) = delete;

    /* The text and its terminator end where the forbidden page begins; the copy's address. */
    char *Place(const std::string &text)
    {
        size_t length =
            text.size() < dataSize_ - GUARD_SIZE - 1 ? text.size() : dataSize_ - GUARD_SIZE - 1;
        text_ = base_ + dataSize_ - length - 1;
        memset(text_ - GUARD_SIZE, GUARD_BYTE, GUARD_SIZE);
        memcpy(text_, text.data(), length);
        text_[length] = '\0';
        return text_;
    }
    bool Intact() const { return GuardIntact((const unsigned char *)text_ - GUARD_SIZE); }

  private:
    char *base_ = nullptr;
    size_t dataSize_ = 0;
    char *text_ = nullptr;
};

/* size bytes for a routine to write into, between two runs of guard bytes. */
class GuardedOut {
  public:
    explicit GuardedOut(size_t size) : bytes_(size + 2 * GUARD_SIZE, GUARD_BYTE), size_(size) {}
    char *Data() { return (char *)&bytes_[GUARD_SIZE]; }
    int16_t *Shorts() { return (int16_t *)Data(); }
    /* Fills the inside with a byte a routine would not write, to see what it left alone. */
    void Fill(unsigned char value) { memset(Data(), value, size_); }
    bool Intact() const
    {
        return GuardIntact(&bytes_[0]) && GuardIntact(&bytes_[GUARD_SIZE + size_]);
    }

  private:
    std::vector<unsigned char> bytes_;
    size_t size_;
};

#endif
