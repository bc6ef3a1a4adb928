// The PPMd variant I (revision 1) model: contexts with their symbol statistics, the binary
// contexts' and the escapes' secondary estimation (SEE), and the memory they live in, with the
// variant's allocator of 12-byte units. Encoder and decoder must run the same model step for
// step, so every update, table and allocation here follows the variant's definition exactly,
// down to the moment the memory fills up and the model is restarted or cut off.
// One PpmdModel per member decode; it holds no global state.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/ppmd_range.h"

constexpr unsigned PPMD_MIN_ORDER = 2;
constexpr unsigned PPMD_MAX_ORDER = 16;
constexpr unsigned PPMD_RESTORE_RESTART = 0;
constexpr unsigned PPMD_RESTORE_CUT_OFF = 1;

// Results of DecodeSymbol besides a symbol 0..255.
constexpr int PPMD_END_MARK = -1;  // the encoder's end mark: an escape out of the root context
constexpr int PPMD_BAD_DATA = -2;  // a coded value outside every interval of the context

namespace ppmd_detail {

constexpr int NUM_INDEXES = 38;  // unit-count classes of the allocator

// The records in the model memory. Each is reached through a pointer into that byte array
// (the variant's layout: a context is one 12-byte unit, a state 6 bytes, a free block's header
// one unit), so the types alias the bytes they sit on.
struct __attribute__((may_alias)) State {
    uint8_t symbol;
    uint8_t freq;
    uint16_t successorLow;  // the successor reference in two halves: states are 2-aligned
    uint16_t successorHigh;
};

// NumStats is the number of symbols minus 1. A context with one symbol (a binary context)
// keeps that state in place of SummFreq and Stats (OneState).
struct __attribute__((may_alias)) Context {
    uint8_t numStats;
    uint8_t flags;  // 0x04 rescaled, 0x08 a symbol >= 0x40 seen, 0x10 made after one >= 0x40
    uint16_t summFreq;
    uint32_t stats;   // reference of the State array
    uint32_t suffix;  // reference of the context one order shorter; 0 for the root
};
static_assert(sizeof(State) == 6 && sizeof(Context) == 12);

struct See {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
};

}  // namespace ppmd_detail

class PpmdModel {
public:
    PpmdModel() = default;
    PpmdModel(const PpmdModel&) = delete;
    PpmdModel& operator=(const PpmdModel&) = delete;

    // Takes memoryBytes of model memory; false when the allocation fails.
    bool Allocate(uint32_t memoryBytes);
    // Starts the model afresh (maxOrder 2..16, restoreMethod RESTART or CUT_OFF).
    void Init(unsigned maxOrder, unsigned restoreMethod);
    // The next symbol 0..255, PPMD_END_MARK or PPMD_BAD_DATA; updates the model.
    int DecodeSymbol(PpmdRangeDecoder& rc);

private:
    using State = ppmd_detail::State;
    using Context = ppmd_detail::Context;
    using See = ppmd_detail::See;

    // References are byte offsets into the memory; 0 stands for none.
    uint32_t Ref(const void* ptr) const
    {
        return static_cast<uint32_t>(static_cast<const uint8_t*>(ptr) - base_);
    }
    uint8_t* Ptr(uint32_t ref) const { return base_ + ref; }
    Context* Ctx(uint32_t ref) const { return reinterpret_cast<Context*>(base_ + ref); }
    State* Stats(const Context* c) const { return reinterpret_cast<State*>(base_ + c->stats); }
    Context* Suffix(const Context* c) const { return Ctx(c->suffix); }
    static State* OneState(Context* c)
    {
        return reinterpret_cast<State*>(reinterpret_cast<uint8_t*>(c) + 2);
    }

    // Allocator of 12-byte units (ppmd_model.cpp, first part).
    void InsertNode(void* node, unsigned index);
    void* RemoveNode(unsigned index);
    void SplitBlock(void* ptr, unsigned oldIndex, unsigned newIndex);
    void GlueFreeBlocks();
    void* AllocUnitsRare(unsigned index);
    void* AllocUnits(unsigned index);
    void* ShrinkUnits(void* oldPtr, unsigned oldUnits, unsigned newUnits);
    void FreeUnits(void* ptr, unsigned units);
    void SpecialFreeUnit(void* ptr);
    void* MoveUnitsUp(void* oldPtr, unsigned units);
    void ExpandTextArea();
    uint32_t UsedMemory() const;

    // The model.
    void RestartModel();
    void Refresh(Context* c, unsigned oldUnits, unsigned scale);
    Context* CutOff(Context* c, unsigned order);
    void RestoreModel(Context* c1);
    Context* CreateSuccessors(bool skip, State* s1, Context* c);
    Context* ReduceOrder(State* s1, Context* c);
    void UpdateModel();
    void Rescale();
    void NextContext();
    void Update1();
    void Update1First();
    void Update2();
    void UpdateBin();
    See* MakeEscFreq(unsigned numMasked, uint32_t& escFreq);
    uint16_t& BinSumm();

    std::unique_ptr<uint8_t[]> memory_;
    uint8_t* base_ = nullptr;
    uint32_t size_ = 0;

    uint8_t* text_ = nullptr;        // next byte of the text area (raw successors point here)
    uint8_t* unitsStart_ = nullptr;  // start of the units area, above the text
    uint8_t* loUnit_ = nullptr;      // free space between loUnit_ and hiUnit_
    uint8_t* hiUnit_ = nullptr;
    uint32_t glueCount_ = 0;
    uint32_t freeList_[ppmd_detail::NUM_INDEXES] = {};
    uint32_t stamps_[ppmd_detail::NUM_INDEXES] = {};  // blocks on each free list

    Context* minContext_ = nullptr;
    Context* maxContext_ = nullptr;
    State* foundState_ = nullptr;
    unsigned orderFall_ = 0;
    unsigned initEsc_ = 0;
    unsigned prevSuccess_ = 0;
    unsigned maxOrder_ = 0;
    unsigned restoreMethod_ = 0;
    int32_t runLength_ = 0;
    int32_t initRunLength_ = 0;

    uint16_t binSumm_[25][64] = {};
    See see_[24][32] = {};
    See dummySee_ = {};
};
