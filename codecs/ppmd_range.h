// The range decoder of PPMd variant I: a carry-less range coder with 32-bit Low and Range that
// takes a byte whenever the top byte of Low is settled, or when Range falls below 2^15 (then
// Range is cut to the distance to the next 2^15 boundary of Low, as the encoder cuts it).
// Code is kept relative to Low. Bytes come from a PpmdInput run; past its end they read as 0
// and are counted in `overrun` (a whole stream never needs one: the decoder takes exactly the
// bytes the encoder wrote, the four flush bytes included).
#pragma once

#include <cstdint>

// A run of input bytes [next, end) and the way to the next run.
struct PpmdInput {
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    // Points next/end at the following run; false when there is none.
    bool (*refill)(PpmdInput& input) = nullptr;
    void* owner = nullptr;  // for refill
    uint32_t overrun = 0;   // bytes asked for past the last run

    uint8_t TakeByte()
    {
        if (next == end && (refill == nullptr || !refill(*this) || next == end)) {
            ++overrun;
            return 0;
        }
        return *next++;
    }
};

class PpmdRangeDecoder {
public:
    explicit PpmdRangeDecoder(PpmdInput& input) : input_(input) {}

    // Reads the four starting bytes; false when they cannot start a stream.
    bool Start()
    {
        low_ = 0;
        range_ = 0xFFFFFFFF;
        code_ = 0;
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | input_.TakeByte();
        return code_ < 0xFFFFFFFF;
    }

    // The count of the coded value on a scale of total (total > 0). Range stays at least 1,
    // so that a stream driven past what an encoder could write gives a large count, never a
    // division by zero.
    uint32_t Threshold(uint32_t total)
    {
        range_ /= total;
        if (range_ == 0) range_ = 1;
        return code_ / range_;
    }

    // The count on the binary scale of 2^14 (Range is always at least 2^15 here).
    uint32_t BinaryThreshold()
    {
        range_ >>= 14;
        return code_ / range_;
    }

    // Takes the interval [start, start + size) of the scale the last threshold used.
    void Decode(uint32_t start, uint32_t size)
    {
        start *= range_;
        low_ += start;
        code_ -= start;
        range_ *= size;
        Normalize();
    }

    bool Overran() const { return input_.overrun != 0; }

private:
    static constexpr uint32_t TOP = 1u << 24;
    static constexpr uint32_t BOTTOM = 1u << 15;

    void Normalize()
    {
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= TOP) {
                if (range_ >= BOTTOM) return;
                range_ = (0 - low_) & (BOTTOM - 1);  // the cut of a range too small to go on
            }
            code_ = (code_ << 8) | input_.TakeByte();
            range_ <<= 8;
            low_ <<= 8;
        }
    }

    PpmdInput& input_;
    uint32_t low_ = 0;
    uint32_t range_ = 0;
    uint32_t code_ = 0;
};
