/*
 * Implements the services an effect calls back into while a command runs: parameters, string
 * tables, samples, image copies, memory, math, texts and suites. The constructor fills the
 * function tables with static functions of Ops, which find their host through a thread-local
 * pointer that a CallScope sets and restores. Outside the unrecorded sampling path, an operation
 * passes through Enter, which can record it and can make it fail on cue. BeginRender has to come
 * before the CallScope, because the scope picks its sampling functions and its batch pointer from
 * whether batching is active at that moment. In checked mode wrong handles, tables and sample
 * targets are noted as violations.
 */
#include "Host.h"

#include "Image.h"
#include "Registration.h"
#include "SampleBatches.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>
#include <thread>

namespace Quivara::Standin {
namespace {

// The host whose CallScope is open on this thread, null when none is. The operations look here and
// ignore the EffectRef they are given, so a call from a thread without a scope finds no host.
thread_local Host* tCurrent = nullptr;

// Out of line with its arguments left as they are, so that reaching it moves no register
// (clang has no such attribute; it keeps the arguments of a function whose address is
// taken, and otherwise only costs a move or two).
#if defined(__clang__)
#define QUIVARA_NOIPA [[gnu::noinline]]
#else
#define QUIVARA_NOIPA [[gnu::noipa]]
#endif

// tCurrent's batches, while it batches a render: read at every sample (see the build file
// for how it is reached cheaply).
thread_local SampleBatches* tBatches = nullptr;

constexpr std::int32_t HostError = -1;  // the host's generic failure code
constexpr std::size_t MaxStringEntries = 65536;  // a table this long is not a table

// A null rectangle is recorded as JSON null, which keeps a call that left it out distinct in the
// trace from one that spelled out the full image.
nlohmann::ordered_json RectJson(const Rect* r) {
    if (r == nullptr) return nullptr;
    return nlohmann::ordered_json::array({r->Left, r->Top, r->Right, r->Bottom});
}

HostCall Call(HostOp op) {
    HostCall c = HostCall::object();
    c["op"] = HostOpName(op);
    return c;
}

// The text of a fixed field that may lack its NUL.
std::string FieldText(const char* field, std::size_t capacity) {
    return std::string(field, strnlen(field, capacity));
}

// "%ld" and "%d" take 32-bit arguments: the module passes 32-bit numbers whatever its
// platform's long is. Anything else is copied as it stands.
std::string Format(const char* format, va_list args) {
    // Looking at p[1] is always within the string, since at worst it is the terminating NUL; p[2]
    // is read only once p[1] is known to be 'l'.
    std::string s;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            s += *p;
            continue;
        }
        if (p[1] == '%') {
            s += '%';
            ++p;
        } else if (p[1] == 'd' || p[1] == 'i') {
            s += std::to_string(va_arg(args, int));
            ++p;
        } else if (p[1] == 'l' && (p[2] == 'd' || p[2] == 'i')) {
            s += std::to_string(va_arg(args, int));
            p += 2;
        } else if (p[1] == 's') {
            const char* text = va_arg(args, const char*);
            s += text != nullptr ? text : "";
            ++p;
        } else {
            // Only the percent sign is consumed here. The characters after it are copied as
            // ordinary text on the next passes, and no argument is taken, so "50%" comes out
            // unchanged.
            s += '%';
        }
    }
    return s;
}

}  // namespace

// One memory block handed to the effect. Since the handle is the address of Data, a Block must
// stay where it was created; it lives on the heap and only the pointer to it is moved.
struct Host::Block {
    void* Data = nullptr;  // the handle is the address of this field
    std::size_t Size = 0;
    // The alignment must match the one NewHandle allocates with, because aligned and plain delete
    // are not interchangeable. A null Data, left by a failed allocation, is fine to delete.
    ~Block() { ::operator delete(Data, std::align_val_t{16}); }
};

// The effect holds the address of this object as its table pointer and never looks inside.
struct Host::StringTable {
    std::vector<std::string> Texts;
};

// Splits the item text at each bar and keeps empty pieces: "A||B" gives "A", "" and "B", and an
// empty text gives one empty item. A parameter that is no pop-up has no items at all.
std::vector<std::string> RegisteredParam::ItemList() const {
    std::vector<std::string> items;
    if (Slot.Type != ParamTypePopup) return items;
    std::string::size_type start = 0;
    for (;;) {
        const auto bar = Items.find('|', start);
        items.push_back(Items.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return items;
}

// ---- The operations ------------------------------------------------------------------

struct Host::Ops {
    // Records the call when a trace is on, and says whether it must fail.
    template <class F>
    static std::optional<std::int32_t> Enter(Host& h, HostOp op, F&& describe) {
        // With nothing instrumented the operation goes ahead unrecorded and uncounted. Otherwise
        // `describe` runs only while a trace is active, so its JSON is not built for nothing. A
        // value that comes back is the code the operation must return in place of doing its work.
        if (!h.Instrumented()) return std::nullopt;
        if (h.recorder_.Active()) {
            HostCall c = Call(op);
            describe(c);
            h.recorder_.Record(std::move(c));
        }
        return h.recorder_.Count(op);
    }

    // The function-level try around this and the operations below turns an exception, such as a
    // failed allocation, into a failure result. They are noexcept, so one that escaped would end
    // the process instead of reaching the module.
    static std::int32_t AddParam(EffectRef, std::int32_t index, const ParamSlot* param) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr || param == nullptr) return HostError;
        const auto fail = Enter(*h, HostOp::AddParam, [&](HostCall& c) {
            c["index"] = index;
            c["type"] = param->Type;
            c["name"] = FieldText(param->Name, ParamNameCapacity);
        });
        if (fail) return *fail;
        // Only checked mode refuses an unterminated name; otherwise FieldText below takes the full
        // 32 bytes as the name.
        if (h->checked_ && strnlen(param->Name, ParamNameCapacity) == ParamNameCapacity) {
            h->NoteViolation("AddParam: the name does not end within its 32 bytes");
            return HostError;
        }
        // The index is either -1, meaning append, or exactly the next number. Numbers start at 1
        // because 0 is the input layer, so after two parameters only 3 or -1 is accepted.
        if (index != -1 && index != static_cast<std::int32_t>(h->params_.size()) + 1) return HostError;
        RegisteredParam p;
        // The slot is copied whole, then the name and the pop-up items are copied into strings of
        // the host's own, so later reads of those strings do not depend on the module's memory.
        std::memcpy(&p.Slot, param, sizeof p.Slot);
        p.Name = FieldText(param->Name, ParamNameCapacity);
        if (param->Type == ParamTypePopup && param->Value.Popup.Items != nullptr) p.Items = param->Value.Popup.Items;
        h->params_.push_back(std::move(p));
        return 0;
    } catch (...) {
        return HostError;
    }

    static std::int32_t Progress(EffectRef, std::int32_t done, std::int32_t total) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr) return HostError;
        const auto fail = Enter(*h, HostOp::Progress, [&](HostCall& c) {
            c["done"] = done;
            c["total"] = total;
        });
        if (fail) return *fail;
        if (h->batches_->Active()) h->batches_->AtProgress();  // rows before `done` are finished
        // The callback's code goes back to the effect as it is; with no callback the answer is 0.
        return h->progress_ ? h->progress_(done, total) : 0;
    } catch (...) {
        return HostError;
    }

    static std::int32_t OpenStringTable(void** table, std::int32_t flags) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr || table == nullptr) return HostError;
        const auto fail = Enter(*h, HostOp::OpenStringTable, [&](HostCall& c) { c["flags"] = flags; });
        // The same pointer variable carries the descriptor in and the opened table out, so the
        // descriptor has to be read before the variable is cleared.
        const auto* descriptor = static_cast<const StringTableDescriptor*>(*table);
        *table = nullptr;  // zero unless a table is opened: callers close whatever is left
        if (fail) return *fail;
        if (descriptor == nullptr || descriptor->Entries == nullptr) return HostError;
        auto t = std::make_unique<StringTable>();
        // The count comes from the module and is capped before use. The loop below also ends at
        // the first entry without text, so a shorter table may end in a null.
        const std::size_t count = std::min<std::uint64_t>(descriptor->Count, MaxStringEntries);
        for (std::size_t i = 0; i < count && descriptor->Entries[i].Text != nullptr; ++i) {
            const char* text = descriptor->Entries[i].Text;
            // Keeps what follows the first equals sign: "$$$/KV/Effect/Name/Quivara=Quivara"
            // becomes "Quivara". A text without one is kept whole.
            const char* eq = std::strchr(text, '=');
            t->Texts.emplace_back(eq != nullptr ? eq + 1 : text);
        }
        // Overrides replace texts by index after the table is built, and those whose index the
        // table does not have are skipped.
        for (const auto& [index, text] : h->overrides_) {
            if (index >= 0 && static_cast<std::size_t>(index) < t->Texts.size()) t->Texts[std::size_t(index)] = text;
        }
        *table = t.get();
        // Moving the unique_ptr leaves the table itself in place, so the address just given to the
        // effect stays good.
        h->tables_.push_back(std::move(t));
        return 0;
    } catch (...) {
        return HostError;
    }

    // Every failure gives an empty string, never null, so a caller may use the result without
    // testing it.
    static const char* GetString(void* table, std::int32_t index, std::int32_t, std::int32_t) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr) return "";
        if (Enter(*h, HostOp::GetString, [&](HostCall& c) { c["index"] = index; })) return "";
        // The pointer is compared with the open tables and not followed, so a stale or foreign one
        // is merely not found.
        for (const auto& t : h->tables_) {
            if (t.get() == table && index >= 0 && static_cast<std::size_t>(index) < t->Texts.size()) {
                return t->Texts[std::size_t(index)].c_str();  // stable until the table closes
            }
        }
        if (h->checked_) h->NoteViolation(fmt::format("GetString: index {} of a table that is not open", index));
        return "";
    } catch (...) {
        return "";
    }

    static std::int32_t CloseStringTable(void** table) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr || table == nullptr) return HostError;
        if (const auto fail = Enter(*h, HostOp::CloseStringTable, [](HostCall&) {})) return *fail;
        for (auto it = h->tables_.begin(); it != h->tables_.end(); ++it) {
            if (it->get() == *table) {
                // Erasing the entry destroys the table with its texts, which ends the life of
                // every pointer GetString returned from it.
                h->tables_.erase(it);
                return 0;
            }
        }
        if (h->checked_) h->NoteViolation("CloseStringTable: a table that is not open");
        return HostError;
    } catch (...) {
        return HostError;
    }

    // Sampling: the plain versions serve renders with nothing to record, so the per-sample
    // path does no bookkeeping at all.
    template <class Pixel, Pixel (*Sample)(const ImageBuffer&, Fixed, Fixed)>
    static std::int32_t SamplePlain(EffectRef, Fixed x, Fixed y, const SampleRecord* rec, Pixel* out) noexcept {
        // All it needs is in the record, so this version works without a current host.
        if (rec == nullptr || rec->Source == nullptr || out == nullptr) return HostError;
        *out = Sample(*rec->Source, x, y);
        return 0;
    }

    // Reports success without looking at the record and leaves the destination pixel as it was.
    template <class Pixel>
    static std::int32_t SampleNothing(EffectRef, Fixed, Fixed, const SampleRecord*, Pixel*) noexcept {
        return 0;
    }

    // Called for every sample of a render: the common case keeps to a few instructions and
    // saves no registers, the rest goes on out of line.
    // (The slow half takes the same arguments in the same order, so that reaching it moves
    // nothing.)
    template <class Pixel>
    static std::int32_t SampleBatched(EffectRef ref, Fixed x, Fixed y, const SampleRecord* rec, Pixel* out) noexcept {
        // TryNote either takes the sample, which completes the call, or declines it. Declined
        // samples, and calls on a thread with no batches, go to the slow half with the arguments
        // unchanged.
        if (SampleBatches* b = tBatches; b != nullptr && b->TryNote<Pixel>(rec, x, y, out)) return 0;
        return SampleBatchedSlow<Pixel>(ref, x, y, rec, out);
    }
    template <class Pixel>
    QUIVARA_NOIPA static std::int32_t SampleBatchedSlow(EffectRef, Fixed x, Fixed y, const SampleRecord* rec,
                                                        Pixel* out) noexcept {
        Host* h = tCurrent;
        // The last argument tells the batches the depth: a 16-bit pixel is 8 bytes, an 8-bit one
        // 4.
        return h != nullptr ? h->batches_->SampleSlow(rec, x, y, out, sizeof(Pixel) == 8) : HostError;
    }

    // The plain sampling functions for this host as it is set now.
    template <class Pixel, Pixel (*Sample)(const ImageBuffer&, Fixed, Fixed)>
    static auto Unrecorded(const Host& h) {
        using Fn = std::int32_t (*)(EffectRef, Fixed, Fixed, const SampleRecord*, Pixel*);
        // The Nothing sampler is tested first, so it wins whatever the batches say. The casts to
        // Fn give all the return statements one type, which the deduced return type requires.
        if (h.sampler_ == Sampler::Nothing) return Fn{&SampleNothing<Pixel>};
        if (!h.batches_->Active()) {
            if constexpr (sizeof(Pixel) == 8) {
                return Fn{PlainSampler16()};
            } else {
                return Fn{PlainSampler8()};
            }
        }
        return Fn{&SampleBatched<Pixel>};
    }

    // Op tells the trace which way the sample came, through the utility table or through a fetched
    // callback, though both ways use the same sampling function for a depth.
    template <HostOp Op, class Pixel, Pixel (*Sample)(const ImageBuffer&, Fixed, Fixed)>
    static std::int32_t SampleRecorded(EffectRef ref, Fixed x, Fixed y, const SampleRecord* rec, Pixel* out) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr) return HostError;
        const auto fail = Enter(*h, Op, [&](HostCall& c) {
            c["x"] = x;
            c["y"] = y;
        });
        // Checked before the fault: a sample the host refuses on cue still had to aim right.
        if (h->checked_ && !h->CheckSample(rec, out, sizeof(Pixel))) return HostError;
        if (fail) return *fail;
        return SamplePlain<Pixel, Sample>(ref, x, y, rec, out);
    } catch (...) {
        return HostError;
    }

    static std::int32_t GetCallbackAddress(EffectRef, std::int32_t quality, std::int32_t flags, std::int32_t id,
                                           void** fn) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr || fn == nullptr) return HostError;
        const auto fail = Enter(*h, HostOp::GetCallbackAddress, [&](HostCall& c) {
            c["id"] = id;
            // Quality and flags are recorded only when they are not zero, so a plain request shows
            // just its id.
            if (quality != 0) c["quality"] = quality;
            if (flags != 0) c["flags"] = flags;
        });
        if (fail) return *fail;
        if (h->noCallbacks_) return HostError;
        // Makes the same choice as CallScope does for the utility table, so a fetched callback and
        // the table's own entry behave alike. The address carries the choice made at this moment.
        const bool traced = h->Instrumented();
        if (id == CallbackSample8) {
            *fn = reinterpret_cast<void*>(traced ? &SampleRecorded<HostOp::SampleCallback8, Pixel8, SampleBilinear8>
                                                 : Unrecorded<Pixel8, SampleBilinear8>(*h));
        } else if (id == CallbackSample16) {
            *fn = reinterpret_cast<void*>(traced ? &SampleRecorded<HostOp::SampleCallback16, Pixel16, SampleBilinear16>
                                                 : Unrecorded<Pixel16, SampleBilinear16>(*h));
        } else {
            // An unknown id fails and leaves the caller's pointer as it was.
            return HostError;
        }
        return 0;
    } catch (...) {
        return HostError;
    }

    static std::int32_t CopyImage(EffectRef, const ImageBuffer* src, ImageBuffer* dst, const Rect* srcRect,
                                  const Rect* dstRect) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr || src == nullptr || dst == nullptr) return HostError;
        const auto fail = Enter(*h, HostOp::CopyImage, [&](HostCall& c) {
            c["src"] = RectJson(srcRect);
            c["dst"] = RectJson(dstRect);
        });
        if (fail) return *fail;
        // While batching, the copy is first offered to the batches. The rectangles are checked and
        // resolved before that, a null one becoming the whole image, so a bad rectangle is still
        // reported by this call and not at some later point. A copy that is not deferred is made
        // at once below.
        if (h->batches_->Active()) {
            Rect s, d;
            if (const std::int32_t rc = CheckCopy(*src, *dst, srcRect, dstRect, s, d); rc != 0) return rc;
            if (h->batches_->DeferCopy(*src, *dst, s, d)) return 0;
        }
        return CopyScaled(*src, *dst, srcRect, dstRect);
    } catch (...) {
        return HostError;
    }

    static MemHandle NewHandle(std::uint64_t size) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr) return nullptr;
        if (Enter(*h, HostOp::NewHandle, [&](HostCall& c) { c["size"] = size; })) return nullptr;
        // Until the map takes it over, the unique_ptr owns the block, so an early return or an
        // exception frees it. A size of 0 still allocates one byte, which gives an empty block a
        // live handle of its own.
        auto block = std::make_unique<Block>();
        // Blocks are zeroed: a module that reads before it writes still sees defined bytes.
        block->Data = ::operator new(static_cast<std::size_t>(std::max<std::uint64_t>(size, 1)), std::align_val_t{16},
                                     std::nothrow);
        if (block->Data == nullptr) return nullptr;
        std::memset(block->Data, 0, static_cast<std::size_t>(size));
        block->Size = static_cast<std::size_t>(size);
        // Taken before the move; the Block stays at its address when ownership passes to the map,
        // so the handle remains valid until DisposeHandle.
        const MemHandle handle = &block->Data;
        h->blocks_.emplace(handle, std::move(block));
        return handle;
    } catch (...) {
        return nullptr;
    }

    static void* LockHandle(MemHandle handle) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr) return nullptr;
        if (Enter(*h, HostOp::LockHandle, [](HostCall&) {})) return nullptr;
        h->batches_->Flush();  // the effect may read its block now
        // The handle is dereferenced only after it is found among the live blocks, so one that is
        // unknown or already disposed of is never read through.
        if (h->blocks_.count(handle) != 0) return *handle;
        if (h->checked_) h->NoteViolation("LockHandle: a handle that is not live");
        return nullptr;
    } catch (...) {
        return nullptr;
    }

    static std::int32_t DisposeHandle(MemHandle handle) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr) return HostError;
        if (const auto fail = Enter(*h, HostOp::DisposeHandle, [](HostCall&) {})) return *fail;
        h->batches_->Flush();  // nothing pending may be left for a block that is gone
        // Removing the entry runs the Block's destructor, which frees the bytes.
        if (h->blocks_.erase(handle) != 0) return 0;
        if (h->checked_) h->NoteViolation("DisposeHandle: a handle that is not live");
        return HostError;
    } catch (...) {
        return HostError;
    }

    // A bare double has no room for an error code, so what Enter returns is dropped and the result
    // is computed in any case. A failure while recording is swallowed for the same reason.
    template <HostOp Op, double (*F)(double)>
    static double Math(double v) noexcept {
        if (Host* h = tCurrent; h != nullptr && h->Instrumented()) {
            try {
                (void)Enter(*h, Op, [&](HostCall& c) { c["arg"] = v; });
            } catch (...) {
            }
        }
        return F(v);
    }
    // The standard functions are overloaded for several types; these wrappers give Math one plain
    // function from double to double to take as its template argument.
    static double CSine(double v) { return std::sin(v); }
    static double CCosine(double v) { return std::cos(v); }
    static double CSquareRoot(double v) { return std::sqrt(v); }

    // The host cannot know the size of an arbitrary destination; its own MessageText it does.
    static void Write(Host& h, char* dest, const std::string& text) {
        if (dest == h.output_.MessageText) {
            // A real host writes it all, past the field's end.
            if (h.checked_ && text.size() >= MessageTextCapacity) {
                h.NoteViolation(fmt::format("a text of {} bytes for MessageText, which holds {} and the NUL",
                                            text.size(), MessageTextCapacity - 1));
            }
            // Cuts the text to leave room for the NUL, so the field always ends within its
            // capacity.
            const std::size_t n = std::min(text.size(), std::size_t{MessageTextCapacity - 1});
            std::memcpy(dest, text.data(), n);
            dest[n] = '\0';
        } else {
            // The NUL is copied too, so the caller must provide text.size() + 1 bytes.
            std::memcpy(dest, text.c_str(), text.size() + 1);
        }
    }

    static std::int32_t FormatText(char* dest, const char* format, ...) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr || dest == nullptr || format == nullptr) return HostError;
        va_list args;
        va_start(args, format);
        std::string text;
        // The inner try lets va_end run when formatting throws, since the outer handler cannot
        // reach `args`. Formatting comes before Enter so that the trace holds the finished text.
        try {
            text = Format(format, args);
        } catch (...) {
            va_end(args);
            return HostError;
        }
        va_end(args);
        if (const auto fail = Enter(*h, HostOp::FormatText, [&](HostCall& c) { c["text"] = text; })) return *fail;
        Write(*h, dest, text);
        return 0;
    } catch (...) {
        return HostError;
    }

    static std::int32_t CopyText(char* dest, const char* text) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr || dest == nullptr || text == nullptr) return HostError;
        if (const auto fail = Enter(*h, HostOp::CopyText, [&](HostCall& c) { c["text"] = text; })) return *fail;
        // The text is written as it stands, so percent signs in it have no special meaning here.
        Write(*h, dest, text);
        return 0;
    } catch (...) {
        return HostError;
    }

    static std::int32_t SuiteAcquire(const char* name, std::int32_t version, const void** suite) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr || name == nullptr || suite == nullptr) return HostError;
        const auto fail = Enter(*h, HostOp::SuiteAcquire, [&](HostCall& c) {
            c["name"] = name;
            c["version"] = version;
        });
        if (fail) return *fail;
        // Without a provider nothing can be acquired. None of the failures in this function writes
        // to the caller's pointer, so it keeps the value it had before the call.
        if (h->input_.Suites == nullptr || h->suites_.SuiteAcquire == nullptr) return HostError;
        if (std::strcmp(name, AngleParamSuiteName) != 0 || version != AngleParamSuiteVersion) return HostError;
        if (h->suiteMode_ == SuiteMode::StoresNothing) return HostError;
        *suite = &h->angleSuite_;
        // Counts acquisitions not yet released; SuiteRelease takes one off and stops at zero.
        ++h->heldSuites_;
        return 0;
    } catch (...) {
        return HostError;
    }

    static std::int32_t SuiteRelease(const char* name, std::int32_t version) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr || name == nullptr) return HostError;
        const auto fail = Enter(*h, HostOp::SuiteRelease, [&](HostCall& c) {
            c["name"] = name;
            c["version"] = version;
        });
        if (fail) return *fail;
        if (h->heldSuites_ > 0) --h->heldSuites_;
        return 0;
    } catch (...) {
        return HostError;
    }

    // Converts the stored 16.16 fixed-point angle to degrees: 2949120 / 65536 is 45.
    static std::int32_t AngleValue(EffectRef, const ParamSlot* param, double* degrees) noexcept try {
        Host* h = tCurrent;
        if (h == nullptr || param == nullptr || degrees == nullptr) return HostError;
        const auto fail = Enter(*h, HostOp::AngleValue, [&](HostCall& c) {
            // The trace names the parameter by its position in the render's list, found by
            // comparing addresses; -1 means the pointer is none of them.
            int index = -1;
            for (int i = 0; i < h->renderParamCount_; ++i) {
                if (h->renderParams_[i] == param) index = i;
            }
            c["param"] = index;
        });
        if (fail) return *fail;
        *degrees = param->Value.Angle.Value / 65536.0;
        return 0;
    } catch (...) {
        return HostError;
    }
};

// ---- Host ---------------------------------------------------------------------------

Host::Host() : batches_(std::make_unique<SampleBatches>()) {
    // These two entries are only a start: each CallScope sets them again to suit the host's
    // settings.
    utilities_.SamplePixel8 = &Ops::SamplePlain<Pixel8, SampleBilinear8>;
    utilities_.SamplePixel16 = &Ops::SamplePlain<Pixel16, SampleBilinear16>;
    utilities_.GetCallbackAddress = &Ops::GetCallbackAddress;
    utilities_.CopyImage = &Ops::CopyImage;
    utilities_.NewHandle = &Ops::NewHandle;
    utilities_.LockHandle = &Ops::LockHandle;
    utilities_.DisposeHandle = &Ops::DisposeHandle;
    utilities_.Sine = &Ops::Math<HostOp::Sine, Ops::CSine>;
    utilities_.Cosine = &Ops::Math<HostOp::Cosine, Ops::CCosine>;
    utilities_.SquareRoot = &Ops::Math<HostOp::SquareRoot, Ops::CSquareRoot>;
    utilities_.FormatText = &Ops::FormatText;
    utilities_.CopyText = &Ops::CopyText;
    suites_.SuiteAcquire = &Ops::SuiteAcquire;
    suites_.SuiteRelease = &Ops::SuiteRelease;
    angleSuite_.AngleValue = &Ops::AngleValue;

    input_.AddParam = &Ops::AddParam;
    input_.Progress = &Ops::Progress;
    input_.OpenStringTable = &Ops::OpenStringTable;
    input_.GetString = &Ops::GetString;
    input_.CloseStringTable = &Ops::CloseStringTable;
    // The input record points at members of this same object, and at the object itself, so a
    // memberwise copy or move would leave those pointers aimed at the old host.
    input_.Utilities = &utilities_;
    input_.Effect = this;
    input_.Quality = 1;
    input_.TimeScale = 30;
    input_.DownsampleX = input_.DownsampleY = input_.PixelAspect = Ratio{1, 1};
    input_.Suites = &suites_;
    SetRenderThreads(0);
}

// Defined here and not in the header because Block, StringTable and SampleBatches must be complete
// types where their owning pointers are destroyed.
Host::~Host() = default;

// Any mode other than NoProvider puts the suite table back, so modes can be switched in either
// direction.
void Host::SetSuiteMode(SuiteMode mode) {
    suiteMode_ = mode;
    input_.Suites = mode == SuiteMode::NoProvider ? nullptr : &suites_;
}

// Zero or a negative count means one thread per core. The library may report 0 cores when it
// cannot tell, hence the minimum of 1.
void Host::SetRenderThreads(int threads, std::int64_t pixelsPerThread) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    batches_->SetThreads(threads > 0 ? threads : std::max(cores, 1), pixelsPerThread);
}

int Host::RenderThreads() const { return batches_->Threads(); }

// Batching starts only for an uninstrumented host with the bilinear sampler; in other cases the
// render goes ahead without it. A CallScope that is already open does not pick up the change.
void Host::BeginRender(const ImageBuffer& layer, const ImageBuffer& output) {
    if (Instrumented() || sampler_ != Sampler::Bilinear) return;  // traces see every sample at its call
    batches_->Begin(layer, output);
}

void Host::EndRender() { batches_->Finish(); }

std::string Host::Message() const { return FieldText(output_.MessageText, MessageTextCapacity); }

// Replaces each line-break mark with a newline, so "a#{cr}b" becomes "a", a newline and "b". The
// search resumes after the mark, and two marks in a row give two newlines.
std::string RenderMarkup(const std::string& text) {
    static const std::string Break = "#{cr}";
    std::string out;
    for (std::string::size_type at = 0;;) {
        const auto next = text.find(Break, at);
        out.append(text, at, next == std::string::npos ? std::string::npos : next - at);
        if (next == std::string::npos) break;
        out += '\n';
        at = next + Break.size();
    }
    return out;
}

// ---- Checks ---------------------------------------------------------------------------

void Host::NoteViolation(std::string what) {
    constexpr std::size_t Kept = 8;  // a stray sample may repeat for every pixel
    // The count goes on past the kept texts: twenty violations give a count of 20 and the first
    // eight messages.
    ++violationCount_;
    if (violations_.size() < Kept) violations_.push_back(std::move(what));
}

bool Host::InsideOutput(const void* p, std::size_t pixelSize) const {
    const ImageBuffer* b = commandOutput_;
    if (b == nullptr || b->PixelData == nullptr || b->Width <= 0 || b->Height <= 0 || b->RowBytes <= 0) return false;
    if (pixelSize != ((b->Flags & ImageFlag16Bit) != 0 ? 8u : 4u)) return false;  // the output's own depth
    // Unsigned: an address below the first pixel wraps to a huge offset.
    const std::uint64_t offset = reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(b->PixelData);
    // Splits the offset into a row and a byte within it. With 4-byte pixels, a width of 100 and
    // 416 bytes a row, offset 840 is row 2, byte 8, so pixel 2. Byte 400 would be pixel 100, which
    // is row padding and refused.
    const std::uint64_t row = offset / std::uint64_t(b->RowBytes);
    const std::uint64_t column = offset % std::uint64_t(b->RowBytes);
    return row < std::uint64_t(b->Height) && column % pixelSize == 0 && column / pixelSize < std::uint64_t(b->Width);
}

bool Host::InsideModuleBlock(const void* p, std::size_t pixelSize) const {
    for (const auto& [handle, block] : blocks_) {
        // The effect's global block is no place for pixels and is passed over. Skipping blocks
        // smaller than a pixel also keeps the unsigned subtraction below from wrapping.
        if (handle == input_.GlobalHandle || block->Size < pixelSize) continue;
        const std::uint64_t offset = reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(block->Data);
        // The whole pixel must fit: in a 64-byte block the last 8-byte pixel starts at 56. Blocks
        // do not overlap, so the first one containing the address settles the answer.
        if (offset <= block->Size - pixelSize) return offset % pixelSize == 0;
    }
    return false;
}

// Tests the record first and the destination second, noting one violation for the first thing
// found wrong. Accepted samples are counted by where they land, in the output or in a block of the
// module.
bool Host::CheckSample(const SampleRecord* rec, const void* out, std::size_t pixelSize) {
    const char* sampler = pixelSize == 8 ? "a 16-bit sample" : "an 8-bit sample";
    // Slot 0 of the render's parameters is the input layer. The comparison below is by address, so
    // a copy of the layer's record does not pass.
    const ImageBuffer* layer = renderParams_ != nullptr && renderParamCount_ > 0 ? &renderParams_[0]->Value.Layer : nullptr;
    if (rec == nullptr || rec->Source != layer) {
        NoteViolation(fmt::format("{} whose record does not name the render's input layer", sampler));
        return false;
    }
    if (rec->Filter != 0 || rec->EdgeMode != 0 || rec->Flags != 0 || rec->Reserved != 0 ||
        rec->HostReserved[0] != nullptr || rec->HostReserved[1] != nullptr) {
        NoteViolation(fmt::format("{} whose record sets more than its source", sampler));
        return false;
    }
    if (InsideOutput(out, pixelSize)) {
        ++samples_.IntoOutput;
        return true;
    }
    if (InsideModuleBlock(out, pixelSize)) {
        ++samples_.IntoBlocks;
        return true;
    }
    NoteViolation(fmt::format("{} into {}, neither a pixel of the output nor inside a block of the module", sampler,
                              fmt::ptr(out)));
    return false;
}

// The previous host and batches are kept so that scopes can nest on one thread, each giving back
// what it found.
Host::CallScope::CallScope(Host& host) : previous_(tCurrent), previousBatches_(tBatches) {
    tCurrent = &host;
    tBatches = host.batches_->Active() ? host.batches_.get() : nullptr;
    const bool traced = host.Instrumented();
    // The sampling functions are chosen once for the whole scope, which spares each sample the
    // test. A setting changed while the scope is open reaches the table only with the next scope.
    host.utilities_.SamplePixel8 = traced ? &Ops::SampleRecorded<HostOp::SamplePixel8, Pixel8, SampleBilinear8>
                                          : Ops::Unrecorded<Pixel8, SampleBilinear8>(host);
    host.utilities_.SamplePixel16 = traced ? &Ops::SampleRecorded<HostOp::SamplePixel16, Pixel16, SampleBilinear16>
                                           : Ops::Unrecorded<Pixel16, SampleBilinear16>(host);
}

Host::CallScope::~CallScope() {
    tCurrent = previous_;
    tBatches = previousBatches_;
}

std::int32_t Host::RegisterEffect(void* hostRef, const char* nameKey, const char* matchName, const char* categoryKey,
                                  const char* entryPoint, std::uint32_t kind, std::int32_t interfaceMajor,
                                  std::int32_t interfaceMinor, std::int32_t last) noexcept try {
    // The host comes from the argument and not from the thread's current one, so registration
    // works without an open CallScope.
    auto* h = static_cast<Host*>(hostRef);
    if (h == nullptr) return HostError;
    const auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
    const auto fail = Ops::Enter(*h, HostOp::RegisterEffect, [&](HostCall& c) {
        c["name_key"] = text(nameKey);
        c["match_name"] = text(matchName);
        c["category_key"] = text(categoryKey);
        c["entry_point"] = text(entryPoint);
        c["kind"] = kind;
        c["interfaces"] = {interfaceMajor, interfaceMinor};
        c["last"] = last;
    });
    // What the module passed is stored even when the call is made to fail, so the record shows the
    // attempt as well as the successes.
    if (h->registration_ != nullptr) {
        Registration& r = *h->registration_;
        r.Called = true;
        r.NameKey = text(nameKey);
        r.MatchName = text(matchName);
        r.CategoryKey = text(categoryKey);
        r.EntryPoint = text(entryPoint);
        r.Kind = kind;
        r.InterfaceMajor = interfaceMajor;
        r.InterfaceMinor = interfaceMinor;
        r.Last = last;
    }
    return fail ? *fail : 0;
} catch (...) {
    return HostError;
}

}  // namespace Quivara::Standin
