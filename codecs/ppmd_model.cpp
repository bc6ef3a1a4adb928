// PPMd variant I (revision 1): the unit allocator, the model's updates and the symbol decode.
// Memory layout: [4 spare bytes][text area, growing up][units area: states and contexts taken
// from loUnit_ upward and from hiUnit_ downward]; the text area holds the symbols of the
// current branch whose contexts are not made yet, and grows into the units area's lower end
// only as a last resort. The root context is the top unit and is never freed.
#include "codecs/ppmd_model.h"

#include <cstring>
#include <new>

namespace {

using ppmd_detail::Context;
using ppmd_detail::NUM_INDEXES;
using ppmd_detail::See;
using ppmd_detail::State;

constexpr uint32_t UNIT_SIZE = 12;
constexpr uint32_t EMPTY_NODE = 0xFFFFFFFF;
constexpr unsigned MAX_FREQ = 124;
constexpr unsigned INT_BITS = 7;
constexpr unsigned PERIOD_BITS = 7;
constexpr unsigned BIN_SCALE = 1u << (INT_BITS + PERIOD_BITS);
constexpr uint32_t TEXT_OFFSET = 4;  // raw successors are never 0
constexpr int MAX_CUT_OFF_PASSES = 64;

constexpr uint16_t INIT_BIN_ESC[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                      0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr uint8_t EXP_ESCAPE[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// A free block: its first unit holds this header. Stamp EMPTY_NODE marks a free block (no
// used unit starts with those four bytes: a context's flags and a state's frequency never
// reach 0xFF), NU its size in units.
struct __attribute__((may_alias)) Node {
    uint32_t stamp;
    uint32_t next;
    uint32_t nu;
};
static_assert(sizeof(Node) == UNIT_SIZE);

struct Tables {
    uint8_t indexToUnits[NUM_INDEXES];  // block sizes: 1-4, 6-12 by 2, 15-24 by 3, 28-128 by 4
    uint8_t unitsToIndex[128];          // [units - 1]: the smallest class that holds them
    uint8_t numStatsToBinIndex[256];    // binary contexts: the suffix's NumStats, in steps of 2
    uint8_t numStatsToIndex[260];       // 0-4 as they are, then classes of growing width
};

constexpr Tables MakeTables()
{
    Tables t{};
    unsigned k = 0;
    for (unsigned i = 0; i < NUM_INDEXES; ++i) {
        unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
        do {
            t.unitsToIndex[k++] = static_cast<uint8_t>(i);
        } while (--step != 0);
        t.indexToUnits[i] = static_cast<uint8_t>(k);
    }
    t.numStatsToBinIndex[0] = 0;
    t.numStatsToBinIndex[1] = 2;
    for (unsigned i = 2; i < 11; ++i) t.numStatsToBinIndex[i] = 4;
    for (unsigned i = 11; i < 256; ++i) t.numStatsToBinIndex[i] = 6;
    unsigned i = 0;
    for (; i < 5; ++i) t.numStatsToIndex[i] = static_cast<uint8_t>(i);
    for (unsigned m = i, left = 1; i < 260; ++i) {
        t.numStatsToIndex[i] = static_cast<uint8_t>(m);
        if (--left == 0) left = ++m - 4;
    }
    return t;
}

constexpr Tables TABLES = MakeTables();
static_assert(TABLES.indexToUnits[NUM_INDEXES - 1] == 128);
static_assert(TABLES.numStatsToIndex[195] == 24, "binary frequencies up to 196 fit 25 rows");
static_assert(TABLES.numStatsToIndex[256] - 3 == 23, "SEE rows for NumStats up to 254");

inline unsigned I2U(unsigned index) { return TABLES.indexToUnits[index]; }
inline unsigned U2I(unsigned units) { return TABLES.unitsToIndex[units - 1]; }
inline uint32_t U2B(unsigned units) { return units * UNIT_SIZE; }

inline uint32_t Successor(const State* s)
{
    return s->successorLow | (static_cast<uint32_t>(s->successorHigh) << 16);
}
inline void SetSuccessor(State* s, uint32_t ref)
{
    s->successorLow = static_cast<uint16_t>(ref);
    s->successorHigh = static_cast<uint16_t>(ref >> 16);
}
inline void SwapStates(State* a, State* b)
{
    State t = *a;
    *a = *b;
    *b = t;
}
inline void CopyUnits(void* dest, const void* src, unsigned units)
{
    std::memcpy(dest, src, U2B(units));
}
inline Node* AsNode(void* ptr) { return static_cast<Node*>(ptr); }

// SEE: the mean escape estimate of a class of contexts, adapting over 2^shift events.
inline unsigned SeeMean(See* see)
{
    unsigned r = see->summ >> see->shift;
    see->summ = static_cast<uint16_t>(see->summ - r);
    return r + (r == 0);
}
inline void SeeUpdate(See* see)
{
    if (see->shift < PERIOD_BITS && --see->count == 0) {
        see->summ = static_cast<uint16_t>(see->summ << 1);
        see->count = static_cast<uint8_t>(3 << see->shift++);
    }
}
inline unsigned BinMean(unsigned prob) { return (prob + (1u << (PERIOD_BITS - 2))) >> PERIOD_BITS; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Allocator. Free blocks sit on one list per size class (most recently freed first); blocks are
// split on demand and glued back together when a class runs empty (at most every 8192 rare
// allocations). Every choice here decides when the memory is full, and so the model itself.

bool PpmdModel::Allocate(uint32_t memoryBytes)
{
    // One spare unit above the memory: a stamp of 0 there ends every walk over free blocks.
    memory_.reset(new (std::nothrow) uint8_t[TEXT_OFFSET + memoryBytes + UNIT_SIZE]);
    if (!memory_) return false;
    base_ = memory_.get();
    size_ = memoryBytes;
    std::memset(base_ + TEXT_OFFSET + memoryBytes, 0, UNIT_SIZE);
    return true;
}

void PpmdModel::InsertNode(void* ptr, unsigned index)
{
    Node* node = AsNode(ptr);
    node->stamp = EMPTY_NODE;
    node->next = freeList_[index];
    node->nu = I2U(index);
    freeList_[index] = Ref(node);
    ++stamps_[index];
}

void* PpmdModel::RemoveNode(unsigned index)
{
    Node* node = reinterpret_cast<Node*>(Ptr(freeList_[index]));
    freeList_[index] = node->next;
    --stamps_[index];
    return node;
}

// Frees the tail of a block of class oldIndex beyond the first I2U(newIndex) units.
void PpmdModel::SplitBlock(void* ptr, unsigned oldIndex, unsigned newIndex)
{
    unsigned nu = I2U(oldIndex) - I2U(newIndex);
    uint8_t* tail = static_cast<uint8_t*>(ptr) + U2B(I2U(newIndex));
    unsigned i = U2I(nu);
    if (I2U(i) != nu) {
        unsigned k = I2U(--i);
        InsertNode(tail + U2B(k), nu - k - 1);
    }
    InsertNode(tail, i);
}

void PpmdModel::GlueFreeBlocks()
{
    uint32_t head = 0;
    uint32_t* prev = &head;
    glueCount_ = 1u << 13;
    std::memset(stamps_, 0, sizeof stamps_);

    // 1. The free space between loUnit_ and hiUnit_ is not a block: stop merges at its start.
    if (loUnit_ != hiUnit_) AsNode(loUnit_)->stamp = 0;

    // 2. Chain every free block into one list, each absorbing the free blocks right above it
    //    (an absorbed block keeps its place in the chain with NU 0).
    for (unsigned i = 0; i < NUM_INDEXES; ++i) {
        uint32_t next = freeList_[i];
        freeList_[i] = 0;
        while (next != 0) {
            Node* node = reinterpret_cast<Node*>(Ptr(next));
            // The walk is a chain of cache misses: start the next one early (the link is not
            // changed before it is followed below).
            __builtin_prefetch(Ptr(node->next));
            if (node->nu != 0) {
                *prev = next;
                prev = &node->next;
                for (;;) {
                    Node* above = node + node->nu;
                    if (above->stamp != EMPTY_NODE) break;
                    node->nu += above->nu;
                    above->nu = 0;
                }
            }
            next = node->next;
        }
    }
    *prev = 0;

    // 3. Put the glued blocks back on the lists, cut into classes.
    while (head != 0) {
        Node* node = reinterpret_cast<Node*>(Ptr(head));
        head = node->next;
        __builtin_prefetch(Ptr(head));
        unsigned nu = node->nu;
        if (nu == 0) continue;
        for (; nu > 128; nu -= 128, node += 128) InsertNode(node, NUM_INDEXES - 1);
        unsigned i = U2I(nu);
        if (I2U(i) != nu) {
            unsigned k = I2U(--i);
            InsertNode(node + k, nu - k - 1);
        }
        InsertNode(node, i);
    }
}

void* PpmdModel::AllocUnitsRare(unsigned index)
{
    if (glueCount_ == 0) {
        GlueFreeBlocks();
        if (freeList_[index] != 0) return RemoveNode(index);
    }
    unsigned i = index;
    do {
        if (++i == NUM_INDEXES) {
            // Last resort: the top of the text area.
            uint32_t bytes = U2B(I2U(index));
            --glueCount_;
            if (static_cast<uint32_t>(unitsStart_ - text_) > bytes) {
                unitsStart_ -= bytes;
                return unitsStart_;
            }
            return nullptr;
        }
    } while (freeList_[i] == 0);
    void* block = RemoveNode(i);
    SplitBlock(block, i, index);
    return block;
}

void* PpmdModel::AllocUnits(unsigned index)
{
    if (freeList_[index] != 0) return RemoveNode(index);
    uint32_t bytes = U2B(I2U(index));
    if (bytes <= static_cast<uint32_t>(hiUnit_ - loUnit_)) {
        void* block = loUnit_;
        loUnit_ += bytes;
        return block;
    }
    return AllocUnitsRare(index);
}

void* PpmdModel::ShrinkUnits(void* oldPtr, unsigned oldUnits, unsigned newUnits)
{
    unsigned i0 = U2I(oldUnits);
    unsigned i1 = U2I(newUnits);
    if (i0 == i1) return oldPtr;
    if (freeList_[i1] != 0) {
        void* block = RemoveNode(i1);
        CopyUnits(block, oldPtr, newUnits);
        InsertNode(oldPtr, i0);
        return block;
    }
    SplitBlock(oldPtr, i0, i1);
    return oldPtr;
}

void PpmdModel::FreeUnits(void* ptr, unsigned units) { InsertNode(ptr, U2I(units)); }

// Frees one unit; the lowest unit of the area goes back to the text area instead.
void PpmdModel::SpecialFreeUnit(void* ptr)
{
    if (static_cast<uint8_t*>(ptr) != unitsStart_) {
        InsertNode(ptr, 0);
    } else {
        unitsStart_ += UNIT_SIZE;
    }
}

// Moves a block near the bottom of the units area to a lower free block of its class, so that
// the cut-off model frees the bottom for the text.
void* PpmdModel::MoveUnitsUp(void* oldPtr, unsigned units)
{
    unsigned index = U2I(units);
    if (static_cast<uint8_t*>(oldPtr) > unitsStart_ + 16 * 1024 || Ref(oldPtr) > freeList_[index]) {
        return oldPtr;
    }
    void* block = RemoveNode(index);
    CopyUnits(block, oldPtr, units);
    if (static_cast<uint8_t*>(oldPtr) != unitsStart_) {
        InsertNode(oldPtr, index);
    } else {
        unitsStart_ += U2B(I2U(index));
    }
    return block;
}

// Gives the free blocks at the bottom of the units area back to the text area.
void PpmdModel::ExpandTextArea()
{
    uint32_t count[NUM_INDEXES] = {};
    if (loUnit_ != hiUnit_) AsNode(loUnit_)->stamp = 0;
    Node* node = reinterpret_cast<Node*>(unitsStart_);
    for (; node->stamp == EMPTY_NODE; node += node->nu) {
        node->stamp = 0;
        ++count[U2I(node->nu)];
    }
    unitsStart_ = reinterpret_cast<uint8_t*>(node);

    // Take those blocks (now stamped 0) off their lists.
    for (unsigned i = 0; i < NUM_INDEXES; ++i) {
        uint32_t* next = &freeList_[i];
        while (count[i] != 0) {
            Node* n = reinterpret_cast<Node*>(Ptr(*next));
            while (n->stamp == 0) {
                *next = n->next;
                n = reinterpret_cast<Node*>(Ptr(*next));
                --stamps_[i];
                if (--count[i] == 0) break;
            }
            next = &n->next;
        }
    }
}

uint32_t PpmdModel::UsedMemory() const
{
    uint32_t freeUnits = 0;
    for (unsigned i = 0; i < NUM_INDEXES; ++i) freeUnits += stamps_[i] * I2U(i);
    return size_ - static_cast<uint32_t>(hiUnit_ - loUnit_) -
           static_cast<uint32_t>(unitsStart_ - text_) - U2B(freeUnits);
}

// ---------------------------------------------------------------------------------------------
// The model.

void PpmdModel::RestartModel()
{
    std::memset(freeList_, 0, sizeof freeList_);
    std::memset(stamps_, 0, sizeof stamps_);
    text_ = base_ + TEXT_OFFSET;
    hiUnit_ = text_ + size_;
    loUnit_ = unitsStart_ = hiUnit_ - size_ / 8 / UNIT_SIZE * 7 * UNIT_SIZE;
    glueCount_ = 0;

    orderFall_ = maxOrder_;
    runLength_ = initRunLength_ = -static_cast<int32_t>(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
    prevSuccess_ = 0;

    // 1. The root: every symbol once, in the top unit; its 256 states from the bottom.
    hiUnit_ -= UNIT_SIZE;
    minContext_ = maxContext_ = reinterpret_cast<Context*>(hiUnit_);
    minContext_->suffix = 0;
    minContext_->numStats = 255;
    minContext_->flags = 0;
    minContext_->summFreq = 256 + 1;
    foundState_ = reinterpret_cast<State*>(loUnit_);
    loUnit_ += U2B(256 / 2);
    minContext_->stats = Ref(foundState_);
    for (unsigned i = 0; i < 256; ++i) {
        State* s = &foundState_[i];
        s->symbol = static_cast<uint8_t>(i);
        s->freq = 1;
        SetSuccessor(s, 0);
    }

    // 2. Binary contexts' escape estimates, by frequency class and the context's features.
    for (unsigned i = 0, m = 0; m < 25; ++m) {
        while (TABLES.numStatsToIndex[i] == m) ++i;
        for (unsigned k = 0; k < 8; ++k) {
            uint16_t value = static_cast<uint16_t>(BIN_SCALE - INIT_BIN_ESC[k] / (i + 1));
            for (unsigned r = 0; r < 64; r += 8) binSumm_[m][k + r] = value;
        }
    }

    // 3. SEE of the other contexts, by symbol-count class.
    for (unsigned i = 0, m = 0; m < 24; ++m) {
        while (TABLES.numStatsToIndex[i + 3] == m + 3) ++i;
        for (unsigned k = 0; k < 32; ++k) {
            See& see = see_[m][k];
            see.shift = PERIOD_BITS - 4;
            see.summ = static_cast<uint16_t>((2 * i + 5) << see.shift);
            see.count = 7;
        }
    }
}

void PpmdModel::Init(unsigned maxOrder, unsigned restoreMethod)
{
    maxOrder_ = maxOrder;
    restoreMethod_ = restoreMethod;
    RestartModel();
    dummySee_.shift = PERIOD_BITS;
    dummySee_.summ = 0;
    dummySee_.count = 64;
}

// Shrinks a context's states to their count and scales their frequencies down (scale 1) or
// keeps them (scale 0), recomputing SummFreq and the flags.
void PpmdModel::Refresh(Context* c, unsigned oldUnits, unsigned scale)
{
    unsigned i = c->numStats;
    State* s = static_cast<State*>(ShrinkUnits(Stats(c), oldUnits, (i + 2) >> 1));
    c->stats = Ref(s);
    unsigned flags = (c->flags & (0x10 + 0x04 * scale)) + 0x08 * (s->symbol >= 0x40);
    unsigned escFreq = c->summFreq - s->freq;
    unsigned sumFreq = (s->freq = static_cast<uint8_t>((s->freq + scale) >> scale));
    do {
        escFreq -= (++s)->freq;
        sumFreq += (s->freq = static_cast<uint8_t>((s->freq + scale) >> scale));
        flags |= 0x08 * (s->symbol >= 0x40);
    } while (--i != 0);
    c->summFreq = static_cast<uint16_t>(sumFreq + ((escFreq + scale) >> scale));
    c->flags = static_cast<uint8_t>(flags);
}

// Cut-off: removes the states whose successors are still raw text and the contexts beyond
// maxOrder_, recursively from c (at the given order); returns c, or nullptr when c went away.
PpmdModel::Context* PpmdModel::CutOff(Context* c, unsigned order)
{
    if (c->numStats == 0) {
        State* s = OneState(c);
        if (Ptr(Successor(s)) >= unitsStart_) {
            if (order < maxOrder_) {
                Context* successor = CutOff(Ctx(Successor(s)), order + 1);
                SetSuccessor(s, successor == nullptr ? 0 : Ref(successor));
            } else {
                SetSuccessor(s, 0);
            }
            if (Successor(s) != 0 || order <= 9) return c;
        }
        SpecialFreeUnit(c);
        return nullptr;
    }
    unsigned units = (static_cast<unsigned>(c->numStats) + 2) >> 1;
    c->stats = Ref(MoveUnitsUp(Stats(c), units));
    int i = c->numStats;
    for (State* s = Stats(c) + i; s >= Stats(c); --s) {
        if (s > Stats(c)) __builtin_prefetch(Ptr(Successor(s - 1)));  // the next walk's context
        if (Ptr(Successor(s)) < unitsStart_) {
            State* last = Stats(c) + (i--);
            SetSuccessor(s, 0);
            SwapStates(s, last);
        } else if (order < maxOrder_) {
            Context* successor = CutOff(Ctx(Successor(s)), order + 1);
            SetSuccessor(s, successor == nullptr ? 0 : Ref(successor));
        } else {
            SetSuccessor(s, 0);
        }
    }
    if (i != c->numStats && order != 0) {
        c->numStats = static_cast<uint8_t>(i);
        State* s = Stats(c);
        if (i < 0) {
            FreeUnits(s, units);
            SpecialFreeUnit(c);
            return nullptr;
        }
        if (i == 0) {
            c->flags = static_cast<uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
            *OneState(c) = *s;
            FreeUnits(s, units);
            OneState(c)->freq = static_cast<uint8_t>((OneState(c)->freq + 11u) >> 3);
        } else {
            Refresh(c, units, c->summFreq > 16 * i);
        }
    }
    return c;
}

// The memory is full (or the text area reached the units): undo the symbol just added to the
// contexts from maxContext_ down to c1, then restart the model or cut it down.
void PpmdModel::RestoreModel(Context* c1)
{
    text_ = base_ + TEXT_OFFSET;

    // 1. The contexts that got the new symbol lose it again.
    Context* c = maxContext_;
    for (; c != c1; c = Suffix(c)) {
        if (--c->numStats == 0) {
            State* s = Stats(c);
            c->flags = static_cast<uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
            *OneState(c) = *s;
            SpecialFreeUnit(s);
            OneState(c)->freq = static_cast<uint8_t>((OneState(c)->freq + 11u) >> 3);
        } else {
            Refresh(c, (c->numStats + 3u) >> 1, 0);
        }
    }
    // 2. The rest of the branch, down to where the symbol was found.
    for (; c != minContext_; c = Suffix(c)) {
        if (c->numStats == 0) {
            OneState(c)->freq = static_cast<uint8_t>(OneState(c)->freq - (OneState(c)->freq >> 1));
        } else if ((c->summFreq = static_cast<uint16_t>(c->summFreq + 4)) > 128 + 4 * c->numStats) {
            Refresh(c, (c->numStats + 2u) >> 1, 1);
        }
    }

    // 3. Restart, or cut the model down to three quarters of the memory at most.
    if (restoreMethod_ == PPMD_RESTORE_RESTART || UsedMemory() < (size_ >> 1)) {
        RestartModel();
        return;
    }
    // Each pass prunes at least the deepest order left (its states lose their successors),
    // so a model converges within about PPMD_MAX_ORDER passes; one that would not (an encoder
    // would never finish it) stops at a bound instead of spinning.
    while (maxContext_->suffix != 0) maxContext_ = Suffix(maxContext_);
    int passes = 0;
    do {
        CutOff(maxContext_, 0);
        ExpandTextArea();
    } while (UsedMemory() > 3 * (size_ >> 2) && ++passes < MAX_CUT_OFF_PASSES);
    glueCount_ = 0;
    orderFall_ = maxOrder_;
}

// Makes the contexts of the branch from c up for the found symbol, each with the one state
// that continues the text; skip: foundState_'s own context already has its successor.
// s1: the found symbol's state in c's suffix, when the caller has it. nullptr: out of memory.
PpmdModel::Context* PpmdModel::CreateSuccessors(bool skip, State* s1, Context* c)
{
    uint32_t upBranch = Successor(foundState_);
    State* ps[PPMD_MAX_ORDER + 1];
    unsigned numPs = 0;
    if (!skip) ps[numPs++] = foundState_;

    // 1. Walk down the suffixes while they still point at the same text.
    while (c->suffix != 0) {
        State* s;
        c = Suffix(c);
        if (s1 != nullptr) {
            s = s1;
            s1 = nullptr;
        } else if (c->numStats != 0) {
            for (s = Stats(c); s->symbol != foundState_->symbol; ++s) {
            }
            if (s->freq < MAX_FREQ - 9) {
                ++s->freq;
                ++c->summFreq;
            }
        } else {
            s = OneState(c);
            s->freq = static_cast<uint8_t>(s->freq + ((Suffix(c)->numStats == 0) & (s->freq < 24)));
        }
        uint32_t successor = Successor(s);
        if (successor != upBranch) {
            c = Ctx(successor);
            if (numPs == 0) return c;
            break;
        }
        if (numPs == PPMD_MAX_ORDER + 1) break;  // never reached: orders stay within maxOrder_
        ps[numPs++] = s;
    }

    // 2. The state the new contexts start with: the next text symbol, its frequency inherited
    //    from where c has it.
    State upState;
    upState.symbol = *Ptr(upBranch);
    SetSuccessor(&upState, upBranch + 1);
    uint8_t flags = static_cast<uint8_t>(0x10 * (foundState_->symbol >= 0x40) +
                                         0x08 * (upState.symbol >= 0x40));
    if (c->numStats == 0) {
        upState.freq = OneState(c)->freq;
    } else {
        State* s = Stats(c);
        while (s->symbol != upState.symbol) ++s;
        unsigned cf = s->freq - 1u;
        unsigned s0 = c->summFreq - c->numStats - cf;
        upState.freq =
            static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
    }

    // 3. One binary context per state on the way, shortest first.
    do {
        Context* c1;
        if (hiUnit_ != loUnit_) {
            hiUnit_ -= UNIT_SIZE;
            c1 = reinterpret_cast<Context*>(hiUnit_);
        } else if (freeList_[0] != 0) {
            c1 = static_cast<Context*>(RemoveNode(0));
        } else {
            c1 = static_cast<Context*>(AllocUnitsRare(0));
            if (c1 == nullptr) return nullptr;
        }
        c1->numStats = 0;
        c1->flags = flags;
        *OneState(c1) = upState;
        c1->suffix = Ref(c);
        SetSuccessor(ps[--numPs], Ref(c1));
        c = c1;
    } while (numPs != 0);
    return c;
}

// The found state had no successor: point the branch at the text and find the context to
// continue from; nullptr when that needs memory that is not there.
PpmdModel::Context* PpmdModel::ReduceOrder(State* s1, Context* c)
{
    State* s = nullptr;
    Context* c1 = c;
    uint32_t upBranch = Ref(text_);
    SetSuccessor(foundState_, upBranch);
    ++orderFall_;
    for (;;) {
        if (s1 != nullptr) {
            c = Suffix(c);
            s = s1;
            s1 = nullptr;
        } else {
            if (c->suffix == 0) return c;
            c = Suffix(c);
            if (c->numStats != 0) {
                s = Stats(c);
                while (s->symbol != foundState_->symbol) ++s;
                if (s->freq < MAX_FREQ - 9) {
                    s->freq = static_cast<uint8_t>(s->freq + 2);
                    c->summFreq = static_cast<uint16_t>(c->summFreq + 2);
                }
            } else {
                s = OneState(c);
                s->freq = static_cast<uint8_t>(s->freq + (s->freq < 32));
            }
        }
        if (Successor(s) != 0) break;
        SetSuccessor(s, upBranch);
        ++orderFall_;
    }
    if (Successor(s) <= upBranch) {
        State* found = foundState_;
        foundState_ = s;
        Context* successor = CreateSuccessors(false, nullptr, c);
        SetSuccessor(s, successor == nullptr ? 0 : Ref(successor));
        foundState_ = found;
    }
    uint32_t successor = Successor(s);
    if (orderFall_ == 1 && c1 == maxContext_) {
        SetSuccessor(foundState_, successor);
        --text_;
    }
    if (successor == 0) return nullptr;
    return Ctx(successor);
}

void PpmdModel::UpdateModel()
{
    uint32_t fSuccessor = Successor(foundState_);
    unsigned fFreq = foundState_->freq;
    uint8_t fSymbol = foundState_->symbol;
    State* s = nullptr;

    // 1. The found symbol gains in the suffix of the context it was found in.
    if (fFreq < MAX_FREQ / 4 && minContext_->suffix != 0) {
        Context* c = Suffix(minContext_);
        if (c->numStats == 0) {
            s = OneState(c);
            if (s->freq < 32) ++s->freq;
        } else {
            s = Stats(c);
            if (s->symbol != fSymbol) {
                do {
                    ++s;
                } while (s->symbol != fSymbol);
                if (s[0].freq >= s[-1].freq) {
                    SwapStates(&s[0], &s[-1]);
                    --s;
                }
            }
            if (s->freq < MAX_FREQ - 9) {
                s->freq = static_cast<uint8_t>(s->freq + 2);
                c->summFreq = static_cast<uint16_t>(c->summFreq + 2);
            }
        }
    }

    // 2. At full order with a successor made already: just make the contexts above.
    Context* c = maxContext_;
    if (orderFall_ == 0 && fSuccessor != 0) {
        Context* cs = CreateSuccessors(true, s, minContext_);
        if (cs == nullptr) {
            SetSuccessor(foundState_, 0);
            RestoreModel(c);
        } else {
            SetSuccessor(foundState_, Ref(cs));
            maxContext_ = cs;
        }
        return;
    }

    // 3. The symbol goes to the text; its successor is where the text goes on.
    *text_++ = fSymbol;
    uint32_t successor = Ref(text_);
    if (text_ >= unitsStart_) {
        RestoreModel(c);
        return;
    }
    if (fSuccessor == 0) {
        Context* cs = ReduceOrder(s, minContext_);
        if (cs == nullptr) {
            RestoreModel(c);
            return;
        }
        fSuccessor = Ref(cs);
    } else if (Ptr(fSuccessor) < unitsStart_) {
        Context* cs = CreateSuccessors(false, s, minContext_);
        if (cs == nullptr) {
            RestoreModel(c);
            return;
        }
        fSuccessor = Ref(cs);
    }
    if (--orderFall_ == 0) {
        successor = fSuccessor;
        text_ -= (maxContext_ != minContext_);
    }

    // 4. Add the symbol to every context from maxContext_ down to the one it was found in.
    unsigned ns = minContext_->numStats;
    unsigned s0 = minContext_->summFreq - ns - fFreq;
    uint8_t flag = static_cast<uint8_t>(0x08 * (fSymbol >= 0x40));
    for (; c != minContext_; c = Suffix(c)) {
        unsigned ns1 = c->numStats;
        if (ns1 != 0) {
            if ((ns1 & 1) != 0) {
                // The states fill their units: move them to a block one unit larger.
                unsigned oldUnits = (ns1 + 1) >> 1;
                unsigned i = U2I(oldUnits);
                if (i != U2I(oldUnits + 1)) {
                    void* block = AllocUnits(i + 1);
                    if (block == nullptr) {
                        RestoreModel(c);
                        return;
                    }
                    void* old = Stats(c);
                    CopyUnits(block, old, oldUnits);
                    InsertNode(old, i);
                    c->stats = Ref(block);
                }
            }
            c->summFreq = static_cast<uint16_t>(c->summFreq + (3 * ns1 + 1 < ns));
        } else {
            State* s2 = static_cast<State*>(AllocUnits(0));
            if (s2 == nullptr) {
                RestoreModel(c);
                return;
            }
            *s2 = *OneState(c);
            c->stats = Ref(s2);
            if (s2->freq < MAX_FREQ / 4 - 1) {
                s2->freq = static_cast<uint8_t>(s2->freq << 1);
            } else {
                s2->freq = MAX_FREQ - 4;
            }
            c->summFreq = static_cast<uint16_t>(s2->freq + initEsc_ + (ns > 2));
        }
        uint32_t cf = 2 * fFreq * (c->summFreq + 6u);
        uint32_t sf = s0 + c->summFreq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            c->summFreq = static_cast<uint16_t>(c->summFreq + cf);
        }
        State* added = Stats(c) + ns1 + 1;
        SetSuccessor(added, successor);
        added->symbol = fSymbol;
        added->freq = static_cast<uint8_t>(cf);
        c->flags |= flag;
        c->numStats = static_cast<uint8_t>(ns1 + 1);
    }
    maxContext_ = minContext_ = Ctx(fSuccessor);
}

// A frequency passed MAX_FREQ: halve them all, keep the states sorted, drop those at 0.
void PpmdModel::Rescale()
{
    Context* mc = minContext_;
    State* stats = Stats(mc);
    State* s = foundState_;

    // 1. The found state to the front.
    if (s != stats) {
        State tmp = *s;
        do {
            s[0] = s[-1];
        } while (--s != stats);
        *s = tmp;
    }

    // 2. Halve, re-sorting by insertion.
    unsigned escFreq = mc->summFreq - s->freq;
    s->freq = static_cast<uint8_t>(s->freq + 4);
    unsigned adder = orderFall_ != 0;
    s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
    unsigned sumFreq = s->freq;
    unsigned i = mc->numStats;
    do {
        escFreq -= (++s)->freq;
        s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
        sumFreq += s->freq;
        if (s[0].freq > s[-1].freq) {
            State* s1 = s;
            State tmp = *s1;
            do {
                s1[0] = s1[-1];
            } while (--s1 != stats && tmp.freq > s1[-1].freq);
            *s1 = tmp;
        }
    } while (--i != 0);

    // 3. Drop the states that fell to 0.
    if (s->freq == 0) {
        unsigned numStats = mc->numStats;
        do {
            ++i;
        } while ((--s)->freq == 0);
        escFreq += i;
        mc->numStats = static_cast<uint8_t>(mc->numStats - i);
        if (mc->numStats == 0) {
            State tmp = *stats;
            tmp.freq = static_cast<uint8_t>((2 * tmp.freq + escFreq - 1) / escFreq);
            if (tmp.freq > MAX_FREQ / 3) tmp.freq = MAX_FREQ / 3;
            InsertNode(stats, U2I((numStats + 2) >> 1));
            mc->flags = static_cast<uint8_t>((mc->flags & 0x10) + 0x08 * (tmp.symbol >= 0x40));
            *(foundState_ = OneState(mc)) = tmp;
            return;
        }
        unsigned n0 = (numStats + 2) >> 1;
        unsigned n1 = (mc->numStats + 2u) >> 1;
        if (n0 != n1) mc->stats = Ref(ShrinkUnits(stats, n0, n1));
        mc->flags &= ~0x08;
        s = Stats(mc);
        mc->flags |= 0x08 * (s->symbol >= 0x40);
        i = mc->numStats;
        do {
            mc->flags |= 0x08 * ((++s)->symbol >= 0x40);
        } while (--i != 0);
    }
    mc->summFreq = static_cast<uint16_t>(sumFreq + escFreq - (escFreq >> 1));
    mc->flags |= 0x04;
    foundState_ = Stats(mc);
}

void PpmdModel::NextContext()
{
    Context* c = Ctx(Successor(foundState_));
    if (orderFall_ == 0 && reinterpret_cast<uint8_t*>(c) > text_) {
        minContext_ = maxContext_ = c;
    } else {
        UpdateModel();
        minContext_ = maxContext_;
    }
}

// Found at a later place of a context's states.
void PpmdModel::Update1()
{
    State* s = foundState_;
    s->freq = static_cast<uint8_t>(s->freq + 4);
    minContext_->summFreq = static_cast<uint16_t>(minContext_->summFreq + 4);
    if (s[0].freq > s[-1].freq) {
        SwapStates(&s[0], &s[-1]);
        foundState_ = --s;
        if (s->freq > MAX_FREQ) Rescale();
    }
    NextContext();
}

// Found first in a context's states.
void PpmdModel::Update1First()
{
    prevSuccess_ = (2u * foundState_->freq >= minContext_->summFreq);
    runLength_ += static_cast<int32_t>(prevSuccess_);
    minContext_->summFreq = static_cast<uint16_t>(minContext_->summFreq + 4);
    if ((foundState_->freq = static_cast<uint8_t>(foundState_->freq + 4)) > MAX_FREQ) Rescale();
    NextContext();
}

// Found after escapes.
void PpmdModel::Update2()
{
    minContext_->summFreq = static_cast<uint16_t>(minContext_->summFreq + 4);
    if ((foundState_->freq = static_cast<uint8_t>(foundState_->freq + 4)) > MAX_FREQ) Rescale();
    runLength_ = initRunLength_;
    UpdateModel();
    minContext_ = maxContext_;
}

// Found as a binary context's one symbol.
void PpmdModel::UpdateBin()
{
    foundState_->freq = static_cast<uint8_t>(foundState_->freq + (foundState_->freq < 196));
    prevSuccess_ = 1;
    ++runLength_;
    NextContext();
}

// The SEE class of the current context after escapes from numMasked + 1 symbols, and its
// escape estimate.
PpmdModel::See* PpmdModel::MakeEscFreq(unsigned numMasked, uint32_t& escFreq)
{
    Context* mc = minContext_;
    unsigned numStats = mc->numStats;
    if (numStats == 0xFF) {
        escFreq = 1;
        return &dummySee_;
    }
    See* see = see_[TABLES.numStatsToIndex[numStats + 2] - 3] +
               (mc->summFreq > 11 * (numStats + 1)) +
               2 * (2 * numStats < Suffix(mc)->numStats + numMasked) + mc->flags;
    escFreq = SeeMean(see);
    return see;
}

uint16_t& PpmdModel::BinSumm()
{
    State* s = OneState(minContext_);
    return binSumm_[TABLES.numStatsToIndex[s->freq - 1]]
                   [TABLES.numStatsToBinIndex[Suffix(minContext_)->numStats] + prevSuccess_ +
                    minContext_->flags + ((runLength_ >> 26) & 0x20)];
}

int PpmdModel::DecodeSymbol(PpmdRangeDecoder& rc)
{
    uint8_t charMask[256];  // 0 for the symbols of the contexts escaped from

    // 1. The current context: a list of states, or a binary context.
    if (minContext_->numStats != 0) {
        State* s = Stats(minContext_);
        uint32_t count = rc.Threshold(minContext_->summFreq);
        uint32_t hiCnt = s->freq;
        if (count < hiCnt) {
            rc.Decode(0, s->freq);
            foundState_ = s;
            uint8_t symbol = s->symbol;
            Update1First();
            return symbol;
        }
        prevSuccess_ = 0;
        unsigned i = minContext_->numStats;
        do {
            if ((hiCnt += (++s)->freq) > count) {
                rc.Decode(hiCnt - s->freq, s->freq);
                foundState_ = s;
                uint8_t symbol = s->symbol;
                Update1();
                return symbol;
            }
        } while (--i != 0);
        if (count >= minContext_->summFreq) return PPMD_BAD_DATA;
        rc.Decode(hiCnt, minContext_->summFreq - hiCnt);
        std::memset(charMask, 0xFF, sizeof charMask);
        charMask[s->symbol] = 0;
        i = minContext_->numStats;
        do {
            charMask[(--s)->symbol] = 0;
        } while (--i != 0);
    } else {
        uint16_t& prob = BinSumm();
        if (rc.BinaryThreshold() < prob) {
            rc.Decode(0, prob);
            prob = static_cast<uint16_t>(prob + (1u << INT_BITS) - BinMean(prob));
            foundState_ = OneState(minContext_);
            uint8_t symbol = foundState_->symbol;
            UpdateBin();
            return symbol;
        }
        rc.Decode(prob, BIN_SCALE - prob);
        prob = static_cast<uint16_t>(prob - BinMean(prob));
        initEsc_ = EXP_ESCAPE[prob >> 10];
        std::memset(charMask, 0xFF, sizeof charMask);
        charMask[OneState(minContext_)->symbol] = 0;
        prevSuccess_ = 0;
    }

    // 2. Escapes: down the suffixes to one with symbols not tried yet, coded with the SEE
    //    estimate of the escape; an escape out of the root is the end mark.
    for (;;) {
        unsigned numMasked = minContext_->numStats;
        do {
            ++orderFall_;
            if (minContext_->suffix == 0) return PPMD_END_MARK;
            minContext_ = Suffix(minContext_);
        } while (minContext_->numStats == numMasked);

        // The frequencies of the symbols not masked yet, up to the last of them (there are at
        // least num: a suffix holds every symbol of the contexts above it; the bound only
        // guards the array). The states from `last` on are all masked.
        State* first = Stats(minContext_);
        State* end = first + minContext_->numStats + 1;
        unsigned num = minContext_->numStats - numMasked;
        uint32_t hiCnt = 0;
        unsigned i = 0;
        State* s = first;
        // Two states a step while two are left (the masks are 0xFF or 0), then one.
        while (i < num && end - s >= 2) {
            unsigned k0 = charMask[s[0].symbol];
            unsigned k1 = charMask[s[1].symbol];
            hiCnt += (s[0].freq & k0) + (s[1].freq & k1);
            i += (k0 & 1) + (k1 & 1);
            s += 2;
        }
        if (i < num && s != end) {
            unsigned k = charMask[s->symbol];
            hiCnt += s->freq & k;
            i += k & 1;
            ++s;
        }
        if (i == 0) return PPMD_BAD_DATA;
        State* last = s;

        uint32_t freqSum;
        See* see = MakeEscFreq(numMasked, freqSum);
        freqSum += hiCnt;
        uint32_t count = rc.Threshold(freqSum);
        if (count < hiCnt) {
            // A second walk to the symbol: masked states add nothing.
            s = first;
            for (hiCnt = s->freq & charMask[s->symbol]; hiCnt <= count;
                 hiCnt += s->freq & charMask[s->symbol]) {
                ++s;
            }
            rc.Decode(hiCnt - s->freq, s->freq);
            SeeUpdate(see);
            foundState_ = s;
            uint8_t symbol = s->symbol;
            Update2();
            return symbol;
        }
        if (count >= freqSum) return PPMD_BAD_DATA;
        rc.Decode(hiCnt, freqSum - hiCnt);
        see->summ = static_cast<uint16_t>(see->summ + freqSum);
        for (s = first; s != last; ++s) charMask[s->symbol] = 0;
    }
}
