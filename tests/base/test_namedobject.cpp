#include <gtest/gtest.h>

#include <unistd.h>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/unitDataList.h"
#include "base/unitMemoryStream.h"
#include "base/unitNamedObject.h"
#include "base/unitRecordBlocks.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/Hex.h"

namespace {

std::string Hex(const std::string& s) {
    return testsupport::Hex(s, testsupport::HexForm::Listed);
}

std::unique_ptr<TNamedObject> Obj(int32_t id, const std::string& uin) {
    auto o = std::make_unique<TNamedObject>();
    o->ID = id;
    o->UIN = uin;
    return o;
}

std::string Stream(TNamedObject& o) {
    TStringStream s;
    o.SaveToStream(&s);
    return s.DataString();
}

// Records every notice; answers from a script keyed by action.
struct Recorder {
    std::vector<std::pair<int32_t, TNamedObject*>> seen;
    std::map<int32_t, uint8_t> answers;
    TNamedObjectListCallback Callback() {
        return [this](void* self, TNamedObject* item, int32_t action) -> uint8_t {
            EXPECT_EQ(self, this);
            seen.emplace_back(action, item);
            auto it = answers.find(action);
            return it == answers.end() ? 0 : it->second;
        };
    }
};

}  // namespace

TEST(NamedObject, ExactStreamOfAClearedAndAFilledObject) {
    TNamedObject cleared;
    EXPECT_EQ(Hex(Stream(cleared)), "01 04 00 00 00 FF FF FF FF 05 00 00 00 00 ");
    EXPECT_EQ(cleared.GetStreamSize(), 14);

    auto o = Obj(7, "APP-1");
    o->Data = &cleared;
    const std::string bytes = Stream(*o);
    EXPECT_EQ(bytes.size(), 19u);
    EXPECT_EQ(o->GetStreamSize(), 19);
    TStringStream in(bytes);
    TNamedObject back;
    back.Data = &cleared;
    back.LoadFromStream(&in);
    EXPECT_EQ(back.ID, 7);
    EXPECT_EQ(back.UIN, "APP-1");
    back.Clear();
    EXPECT_EQ(back.Data, nullptr);
    EXPECT_EQ(back.ID, -1);
}

TEST(NamedObject, TypedValues) {
    TStringStream s;
    WriteDoubleValue(&s, 2.5);
    WriteWideStringValue(&s, u"h\u0416");
    WriteStringValue(&s, "");
    EXPECT_EQ(Hex(s.DataString()),
              "03 08 00 00 00 00 00 00 00 00 00 04 40 06 04 00 00 00 68 00 16 04 05 00 00 00 00 ");
    EXPECT_EQ(WideStringValueSize(u"h\u0416"), 9);
    EXPECT_EQ(StringValueSize("abc"), 8);
    s.SetPosition(0);
    EXPECT_EQ(ReadDoubleValue(&s), 2.5);
    std::u16string w;
    ReadWideStringValue(&s, w);
    EXPECT_EQ(w, u"h\u0416");
    std::string str = "x";
    ReadStringValue(&s, str);
    EXPECT_EQ(str, "");
}

TEST(NamedObject, MalformedEntries) {
    struct Case {
        std::string bytes;
        int kind;
        const char* message;
    };
    // kind: 0 integer, 1 string, 2 wide string, 3 double
    const Case cases[] = {
        {std::string("\x05\x04\x00\x00\x00\x01\x00\x00\x00", 9), 0,
         "Error reading data from stream. Incorrect data type."},
        {std::string("\x01\x08\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00", 13), 0,
         "Error reading data from stream. Incorrect data size."},
        {std::string("\x01\x04\x00\x00\x00\x01\x00", 7), 0, "Error reading data from stream"},
        {std::string("\x01\x04\x00", 3), 0, "Error reading data from stream"},
        {std::string(), 0, "Error reading data from stream"},
        {std::string("\x03\x04\x00\x00\x00\x01\x00\x00\x00", 9), 3,
         "Error reading data from stream. Incorrect data size."},
        {std::string("\x05\x05\x00\x00\x00"
                     "abc",
                     8),
         1, "Error reading data from stream"},
        {std::string("\x05\xFF\xFF\xFF\x7F"
                     "abc",
                     8),
         1, "Error reading data from stream"},
        {std::string("\x05\xFF\xFF\xFF\xFF"
                     "abc",
                     8),
         1, "Error reading data from stream. Incorrect data size."},
        {std::string("\x06\x03\x00\x00\x00"
                     "abc",
                     8),
         2, "Error reading data from stream. Incorrect data size."},
        {std::string("\x06\x04\x00\x00\x00"
                     "ab",
                     7),
         2, "Error reading data from stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.bytes));
        TStringStream in(c.bytes);
        try {
            std::string s;
            std::u16string w;
            switch (c.kind) {
                case 0:
                    ReadIntegerValue(&in);
                    break;
                case 1:
                    ReadStringValue(&in, s);
                    break;
                case 2:
                    ReadWideStringValue(&in, w);
                    break;
                default:
                    ReadDoubleValue(&in);
                    break;
            }
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(NamedObject, ListLoadsByCount) {
    TStringStream three;
    for (int i = 1; i <= 3; ++i) Obj(i, "U" + std::to_string(i))->SaveToStream(&three);

    TNamedObjectList l;
    three.SetPosition(0);
    EXPECT_EQ(l.LoadFromStream(&three, 0), 0);
    EXPECT_EQ(l.LoadFromStream(nullptr, -1), 0);
    EXPECT_EQ(l.LoadFromStream(&three, 2), 2);
    EXPECT_EQ(three.Position(), 2 * 16);  // at the third object
    EXPECT_EQ(l.LoadFromStream(&three, -1), 1);
    EXPECT_EQ(l.GetCount(), 3);
    EXPECT_EQ(l.GetItem(2)->UIN, "U3");
    EXPECT_EQ(l.GetItem(2)->Owner, &l);
    EXPECT_EQ(l.GetStreamSize(), 48);

    TStringStream empty;
    EXPECT_EQ(l.LoadFromStream(&empty, -1), 0);

    // A failing item is freed and the error passes on; the items before it stay.
    TNamedObjectList partial;
    TStringStream cut(three.DataString().substr(0, 40));
    EXPECT_THROW(partial.LoadFromStream(&cut, -1), Exception);
    EXPECT_EQ(partial.GetCount(), 2);
}

namespace {
// A record class whose stream holds nothing.
class TEmptyRecord : public TNamedObject {
public:
    void LoadFromStream(TStream*) override {}
};
class TEmptyRecordList : public TNamedObjectList {
protected:
    std::unique_ptr<TNamedObject> NewItem() const override {
        return std::make_unique<TEmptyRecord>();
    }
};
}  // namespace

TEST(NamedObject, ARecordThatReadsNothingEndsTheLoad) {
    TStringStream s("abc");
    TEmptyRecordList l;
    EXPECT_THROW(l.LoadFromStream(&s, -1), Exception);
    EXPECT_EQ(l.GetCount(), 0);
}

TEST(NamedObject, FilesAppendWhenLoadedTwice) {
    const std::string path = GetTempDir() + "mv_namedobj_" + std::to_string(::getpid()) + ".bin";
    TNamedObjectList l;
    l.Add(Obj(1, "A"));
    l.Add(Obj(2, "B"));
    l.SaveToFile(path);
    TNamedObjectList r;
    r.LoadFromFile(path);
    r.LoadFromFile(path);
    ASSERT_EQ(r.GetCount(), 4);
    EXPECT_EQ(r.GetItem(3)->UIN, "B");

    TNamedObject one;
    one.LoadFromFile(path);
    EXPECT_EQ(one.UIN, "A");
    DeleteFile(path);
    EXPECT_THROW(one.LoadFromFile(path), EFOpenError);
}

TEST(NamedObject, FindAndDataList) {
    TNamedObjectList l;
    l.Add(Obj(5, "APP-1"));
    l.Add(Obj(5, "APP-2"));
    EXPECT_EQ(l.FindByID(5)->UIN, "APP-1");
    EXPECT_EQ(l.FindByID(6), nullptr);
    EXPECT_EQ(l.FindByUIN("app-1"), nullptr);  // case counts
    EXPECT_EQ(l.FindByUIN("APP-2"), l.GetItem(1));
    EXPECT_EQ(l.GetItem(2), nullptr);

    TDataList d;
    l.GetItem(0)->SaveToDataList(&d);
    EXPECT_EQ(d.GetInteger("ID"), 5);
    TNamedObject o;
    o.LoadFromDataList(&d);
    EXPECT_EQ(o.UIN, "APP-1");
    TDataList none;
    o.LoadFromDataList(&none);
    EXPECT_EQ(o.ID, 0);
    o.LoadFromDataList(nullptr);

    TNamedObject copy;
    copy.Assign(l.GetItem(1));
    EXPECT_EQ(copy.Owner, &l);
    EXPECT_EQ(copy.UIN, "APP-2");
    copy.Assign(nullptr);
    EXPECT_EQ(copy.UIN, "APP-2");
}

namespace {

// What FindByUIN must give: the first item in list order with that UIN.
TNamedObject* ScanForUIN(const TNamedObjectList& L, const std::string& UIN) {
    for (int32_t i = 0; i < L.GetCount(); ++i)
        if (L.GetItem(i)->UIN == UIN) return L.GetItem(i);
    return nullptr;
}

}  // namespace

// The index by UIN against a plain scan, after every kind of change the list
// and its items can go through: adds (some vetoed), deletes at any position
// (freed, handed back, kept by a subscriber), renames through the field,
// Assign and a re-read of the item, loads, clears. Few distinct UINs, so that
// duplicates, their order and emptied chains are exercised all the time.
TEST(NamedObject, FindByUINFollowsEveryChange) {
    std::mt19937 rng(46);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto someUIN = [&] {
        return pick(8) == 0 ? std::string() : "U" + std::to_string(pick(12));
    };
    bool vetoAdd = false, keepRemoved = false;
    std::vector<std::unique_ptr<TNamedObject>> handedBack;
    std::vector<TNamedObject*> keptBySubscriber;
    TNamedObjectList l;
    int subscriber = 0;
    l.Subscribe(&subscriber, [&](void*, TNamedObject* item, int32_t action) -> uint8_t {
        if (action == naAdded && vetoAdd) return 2;
        if (action == naRemoved && keepRemoved) {
            keptBySubscriber.push_back(item);
            return 2;
        }
        return 0;
    });
    for (int step = 0; step < 4000; ++step) {
        const int n = l.GetCount();
        switch (pick(10)) {
            case 0:
            case 1:
            case 2: {
                vetoAdd = pick(10) == 0;
                std::unique_ptr<TNamedObject> o = Obj(step, someUIN());
                TNamedObject* raw = o.get();
                const bool added = l.Add(o);
                EXPECT_EQ(added, !vetoAdd);
                // A vetoed item is its caller's again and no longer in the index.
                if (!added) o->UIN = "VETOED";
                EXPECT_EQ(added ? nullptr : raw, o.get());
                vetoAdd = false;
                break;
            }
            case 3:
                if (n > 0) {
                    keepRemoved = pick(4) == 0;
                    auto back = l.Delete(pick(n), pick(2) == 0);
                    if (back) {
                        back->UIN = "HANDED-BACK";  // renames outside the list
                        handedBack.push_back(std::move(back));
                    }
                    keepRemoved = false;
                }
                break;
            case 4:
            case 5:
                if (n > 0) l.GetItem(pick(n))->UIN = someUIN();
                break;
            case 6:
                if (n > 0) {
                    TNamedObject source;
                    source.UIN = someUIN();
                    l.GetItem(pick(n))->Assign(&source);
                }
                break;
            case 7:
                if (n > 0) {
                    TStringStream s;
                    Obj(1, someUIN())->SaveToStream(&s);
                    s.SetPosition(0);
                    l.GetItem(pick(n))->LoadFromStream(&s);
                }
                break;
            case 8: {
                TStringStream s;
                for (int i = pick(5); i > 0; --i) Obj(i, someUIN())->SaveToStream(&s);
                s.SetPosition(0);
                l.LoadFromStream(&s, -1);
                break;
            }
            case 9:
                if (pick(20) == 0) l.Clear();
                for (TNamedObject* kept : keptBySubscriber) kept->UIN = "KEPT";
                break;
        }
        // Searching every few steps lets changes pile up on a built index and
        // on one made afresh.
        if (step % 3 != 0) continue;
        for (const std::string& uin :
             {std::string(), std::string("U0"), std::string("U5"), std::string("U11"),
              std::string("VETOED"), std::string("HANDED-BACK"), std::string("KEPT")}) {
            ASSERT_EQ(l.FindByUIN(uin), ScanForUIN(l, uin)) << "step " << step << " " << uin;
        }
    }
}

TEST(NamedObject, NoticesAndVetoes) {
    Recorder r;  // outlives the list: its destruction still sends notices
    TNamedObjectList l;
    l.Subscribe(&r, r.Callback());
    l.Subscribe(&r, r.Callback());  // one subscription per subscriber
    l.Subscribe(nullptr, r.Callback());
    l.Subscribe(&l, nullptr);

    l.Add(Obj(1, "a"));
    ASSERT_EQ(r.seen.size(), 2u);
    EXPECT_EQ(r.seen[0].first, naAdding);
    EXPECT_EQ(r.seen[1].first, naAdded);

    // A veto of "Added": the list is as before, the item goes back unfreed.
    r.answers[naAdded] = 2;
    auto item = Obj(2, "b");
    TNamedObject* raw = item.get();
    EXPECT_FALSE(l.Add(item));
    ASSERT_EQ(item.get(), raw);
    EXPECT_EQ(item->Owner, nullptr);
    EXPECT_EQ(l.GetCount(), 1);
    EXPECT_EQ(l.GetItem(0)->UIN, "a");

    // A veto of "Adding": not taken over at all.
    r.answers.clear();
    r.answers[naAdding] = 2;
    EXPECT_FALSE(l.Add(item));
    EXPECT_EQ(item.get(), raw);
    EXPECT_EQ(l.Add(Obj(3, "c")), nullptr);
    r.answers.clear();

    r.seen.clear();
    l.Clear();
    ASSERT_EQ(r.seen.size(), 2u);
    EXPECT_EQ(r.seen[0], std::make_pair(int32_t(11), static_cast<TNamedObject*>(nullptr)));
    EXPECT_EQ(r.seen[1], std::make_pair(int32_t(naClear), static_cast<TNamedObject*>(nullptr)));
    std::string name;
    l.GetActionName(11, name);
    EXPECT_EQ(name, "Unknown");
    l.GetActionName(naRemoved, name);
    EXPECT_EQ(name, "Removed");
    l.GetActionName(-1, name);
    EXPECT_EQ(name, "Unknown");
}

TEST(NamedObject, StopEndsANoticeAndDeleteFollowsItsAnswers) {
    Recorder first, second;
    TNamedObjectList l;
    l.Subscribe(&first, first.Callback());
    l.Subscribe(&second, second.Callback());
    first.answers[naAdding] = 1;  // stop: the second subscriber never hears it
    l.Add(Obj(1, "a"));
    l.Add(Obj(2, "b"));
    l.Add(Obj(3, "c"));
    EXPECT_EQ(second.seen.size(), 3u);  // only the "Added" notices
    EXPECT_EQ(l.Notify(nullptr, naRefresh), 0);

    // Without FreeItem the item comes back to the caller.
    std::unique_ptr<TNamedObject> taken = l.Delete(0, false);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->UIN, "a");
    EXPECT_EQ(taken->Owner, &l);  // left as it was
    EXPECT_EQ(l.GetCount(), 2);

    // A veto of "Removing" takes the item out once; no other item goes.
    second.answers[naRemoving] = 2;
    EXPECT_EQ(l.Delete(0, true), nullptr);
    ASSERT_EQ(l.GetCount(), 1);
    EXPECT_EQ(l.GetItem(0)->UIN, "c");
    second.answers.clear();

    // A veto of "Removed" keeps the item alive for the subscriber.
    second.answers[naRemoved] = 2;
    TNamedObject* kept = l.GetItem(0);
    EXPECT_EQ(l.Delete(0, true), nullptr);
    EXPECT_EQ(l.GetCount(), 0);
    EXPECT_EQ(kept->UIN, "c");  // still alive (checked under the address sanitizer)
    EXPECT_EQ(l.Delete(5, true), nullptr);
}

TEST(NamedObject, RandomStreamsNeverCrash) {
    TStringStream good;
    for (int i = 0; i < 5; ++i)
        Obj(i, std::string(static_cast<size_t>(i * 3), 'x'))->SaveToStream(&good);
    const std::string bytes = good.DataString();
    std::mt19937 rng(5);
    for (int round = 0; round < 2000; ++round) {
        std::string in = bytes;
        for (int i = 0; i < 1 + static_cast<int>(rng() % 4); ++i)
            in[rng() % in.size()] = static_cast<char>(rng());
        if (round % 3 == 0) in.resize(rng() % in.size());
        TStringStream s(in);
        TNamedObjectList l;
        try {
            l.LoadFromStream(&s, -1);
        } catch (const Exception&) {}
        EXPECT_LE(l.GetCount(), 5 + static_cast<int>(in.size()) / 14);
    }
}

namespace {

// A string stream of a class of its own: read field by field, not in place.
class TOtherStream : public TStringStream {
public:
    using TStringStream::TStringStream;
};

// Reads an integer, a double, a string and a wide string, then a list to the
// end, and writes down every value, the first error and where the stream
// stood after each step.
std::string ReadAll(TStream& in) {
    std::string log;
    const auto at = [&] { log += " @" + std::to_string(in.Position()); };
    try {
        log += std::to_string(ReadIntegerValue(&in));
        at();
        log += " " + std::to_string(ReadDoubleValue(&in));
        at();
        std::string s;
        ReadStringValue(&in, s);
        log += " [" + s + "]";
        at();
        std::u16string w;
        ReadWideStringValue(&in, w);
        log += " " + std::to_string(w.size());
        at();
        TNamedObjectList l;
        try {
            l.LoadFromStream(&in, -1);
        } catch (const Exception& e) {
            log += " list error " + e.Message();
        }
        for (int32_t i = 0; i < l.GetCount(); ++i)
            log += " " + std::to_string(l.GetItem(i)->ID) + "=" + l.GetItem(i)->UIN;
    } catch (const Exception& e) {
        log += " error " + e.Message();
    }
    at();
    return log;
}

}  // namespace

TEST(NamedObject, InPlaceAndFieldByFieldReadsAgreeOnEveryInput) {
    TStringStream good;
    WriteIntegerValue(&good, -7);
    WriteDoubleValue(&good, 2.5);
    WriteStringValue(&good, "text");
    WriteWideStringValue(&good, u"wi\u0416");
    for (int i = 0; i < 4; ++i)
        Obj(i, std::string(static_cast<size_t>(i * 5), 'u'))->SaveToStream(&good);
    const std::string bytes = good.DataString();

    std::vector<std::string> inputs;
    for (size_t cut = 0; cut <= bytes.size(); ++cut) inputs.push_back(bytes.substr(0, cut));
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        std::string in = bytes;
        for (int i = 0; i < 1 + static_cast<int>(rng() % 3); ++i)
            in[rng() % in.size()] = static_cast<char>(rng() % 4 == 0 ? rng() % 9 : rng());
        inputs.push_back(in);
    }
    for (const std::string& in : inputs) {
        TOtherStream fieldByField(in);
        const std::string expected = ReadAll(fieldByField);
        TStringStream str(in);
        EXPECT_EQ(ReadAll(str), expected) << Hex(in);
        TMemoryStream mem(0, -1, 64);
        mem.Write(in.data(), static_cast<int64_t>(in.size()));
        mem.SetPosition(0);
        EXPECT_EQ(ReadAll(mem), expected) << Hex(in);
        Classes::TMemoryStream platform;
        platform.Write(in.data(), static_cast<int64_t>(in.size()));
        platform.SetPosition(0);
        EXPECT_EQ(ReadAll(platform), expected) << Hex(in);
    }
    TStringStream whole(bytes);
    EXPECT_EQ(ReadAll(whole),
              "-7 @9 2.500000 @22 [text] @31 3 @42 0= 1=uuuuu 2=uuuuuuuuuu "
              "3=uuuuuuuuuuuuuuu @" +
                  std::to_string(bytes.size()));
}

// ---------------------------------------------------------------- record memory

namespace {

// Runs Body on a thread of its own, so that it starts and ends with nothing kept.
template <typename Body>
void OnFreshThread(Body body) {
    std::thread t(body);
    t.join();
}

class TWideRecord : public TNamedObject {
public:
    char Pad[100] = {};
};

// Shows where its item array lives.
class TArrayList : public TNamedObjectList {
public:
    const void* Array() const { return FItems.data(); }
};

std::string RecordsStream(int count) {
    TStringStream s;
    for (int i = 0; i < count; ++i)
        Obj(i, "UIN-" + std::to_string(i) + "-padded-past-sso")->SaveToStream(&s);
    return s.DataString();
}

int64_t Rounded(std::size_t size) {
    return static_cast<int64_t>((size + 15) / 16 * 16);
}

}  // namespace

TEST(RecordBlocks, FreedRecordsAreReusedBySizeOnTheirThread) {
    if (!RecordBlocksKept) GTEST_SKIP() << "address-sanitized builds keep no blocks";
    const int64_t leasedBefore = RecordBlocksLeased();
    OnFreshThread([] {
        // A record freed while the thread's other thread-locals are destroyed,
        // after the kept blocks were released, goes straight to the heap.
        thread_local std::unique_ptr<TNamedObject> late;
        late = std::make_unique<TNamedObject>();

        auto* a = new TNamedObject();
        void* where = a;
        delete a;
        EXPECT_EQ(RecordBlocksHeldByThread(), Rounded(sizeof(TNamedObject)));
        auto* wide = new TWideRecord();  // another size: not the kept block
        EXPECT_NE(static_cast<void*>(wide), where);
        auto* b = new TNamedObject();
        EXPECT_EQ(static_cast<void*>(b), where);
        EXPECT_EQ(RecordBlocksHeldByThread(), 0);
        delete b;
        delete wide;
        EXPECT_EQ(RecordBlocksHeldByThread(),
                  Rounded(sizeof(TNamedObject)) + Rounded(sizeof(TWideRecord)));

        // Records made on one thread and freed on another are kept by the second.
        std::vector<std::unique_ptr<TNamedObject>> made;
        OnFreshThread([&] {
            for (int i = 0; i < 100; ++i) made.push_back(std::make_unique<TNamedObject>());
        });
        const int64_t held = RecordBlocksHeldByThread();
        made.clear();
        EXPECT_EQ(RecordBlocksHeldByThread(), held + 100 * Rounded(sizeof(TNamedObject)));
    });
    EXPECT_EQ(RecordBlocksLeased(), leasedBefore);
}

TEST(RecordBlocks, KeptMemoryIsCappedPerThreadAndForTheProcess) {
    if (!RecordBlocksKept) GTEST_SKIP() << "address-sanitized builds keep no blocks";
    const int64_t leasedBefore = RecordBlocksLeased();
    const int64_t each = Rounded(sizeof(TNamedObject));
    const int perThread = static_cast<int>(RecordBlocksThreadCap / each) + 20000;
    constexpr int kThreads = 6;  // more than the process cap holds at the thread cap

    std::mutex lock;
    std::condition_variable cv;
    int filled = 0;
    int64_t heldSum = 0;
    bool release = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            {
                std::vector<std::unique_ptr<TNamedObject>> records(perThread);
                for (auto& r : records) r = std::make_unique<TNamedObject>();
            }
            const int64_t held = RecordBlocksHeldByThread();
            EXPECT_LE(held, RecordBlocksThreadCap);
            std::unique_lock<std::mutex> g(lock);
            heldSum += held;
            ++filled;
            cv.notify_all();
            cv.wait(g, [&] { return release; });
        });
    {
        std::unique_lock<std::mutex> g(lock);
        cv.wait(g, [&] { return filled == kThreads; });
        EXPECT_LE(heldSum, RecordBlocksProcessCap);
        EXPECT_GE(heldSum, RecordBlocksProcessCap - leasedBefore - kThreads * RecordBlocksLease);
        EXPECT_LE(RecordBlocksLeased(), RecordBlocksProcessCap);
        release = true;
        cv.notify_all();
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(RecordBlocksLeased(), leasedBefore);
}

TEST(RecordBlocks, AFreedLongListLendsItsArrayToTheNextOne) {
    if (!RecordBlocksKept) GTEST_SKIP() << "address-sanitized builds keep no blocks";
    const std::string bytes = RecordsStream(20000);
    const int64_t leasedBefore = RecordBlocksLeased();
    OnFreshThread([&] {
        const void* first;
        {
            TArrayList l;
            TStringStream s(bytes);
            ASSERT_EQ(l.LoadFromStream(&s, -1), 20000);
            first = l.Array();
        }
        EXPECT_GT(RecordBlocksLeased(), leasedBefore);
        TArrayList next;
        TStringStream s(bytes);
        ASSERT_EQ(next.LoadFromStream(&s, -1), 20000);
        EXPECT_EQ(next.Array(), first);
        EXPECT_EQ(next.GetItem(19999)->UIN, "UIN-19999-padded-past-sso");
        // A short list neither takes nor keeps it.
        TArrayList small;
        TStringStream few(RecordsStream(10));
        ASSERT_EQ(small.LoadFromStream(&few, -1), 10);
        EXPECT_NE(small.Array(), first);
    });
    EXPECT_EQ(RecordBlocksLeased(), leasedBefore);
}

// A long list reads its records and their UINs into pages of its own; a
// record taken out of the list outlives it, also on another thread, and the
// pages are reused by the next long list once all their records are gone.
TEST(RecordArena, LongListsReadIntoPagesThatOutliveThem) {
    if (!RecordBlocksKept) GTEST_SKIP() << "address-sanitized builds keep no arenas";
    const std::string bytes = RecordsStream(20000);
    std::unique_ptr<TNamedObject> kept, movedAway;
    {
        TNamedObjectList l;
        TStringStream s(bytes);
        ASSERT_EQ(l.LoadFromStream(&s, -1), 20000);
        TNamedObject* last = l.GetItem(19999);
        EXPECT_TRUE(IsArenaBlock(last));
        EXPECT_TRUE(IsArenaBlock(last->UIN.c_str()));
        EXPECT_EQ(last->UIN, "UIN-19999-padded-past-sso");
        EXPECT_EQ(l.FindByUIN("UIN-777-padded-past-sso"), l.GetItem(777));
        // Written back byte for byte.
        TStringStream out;
        l.SaveToStream(&out);
        EXPECT_EQ(out.DataString(), bytes);
        // A rename leaves the page: the new text is the record's own.
        l.GetItem(5)->UIN = "renamed";
        EXPECT_FALSE(IsArenaBlock(l.GetItem(5)->UIN.c_str()));
        EXPECT_EQ(l.FindByUIN("renamed"), l.GetItem(5));
        kept = l.Delete(100, false);
        movedAway = l.Delete(200, false);
        // A short list takes no page.
        TNamedObjectList small;
        TStringStream few(RecordsStream(10));
        ASSERT_EQ(small.LoadFromStream(&few, -1), 10);
        EXPECT_FALSE(IsArenaBlock(small.GetItem(0)));
    }
    // The list is gone; its records taken out are whole.
    EXPECT_EQ(kept->UIN, "UIN-100-padded-past-sso");
    EXPECT_EQ(kept->ID, 100);
    std::thread([&] { movedAway.reset(); }).join();
    const int64_t mapped = RecordArenaPagesMapped();
    kept.reset();
    EXPECT_GE(RecordArenaPagesKept(), 1);
    {
        TNamedObjectList again;
        TStringStream s(bytes);
        ASSERT_EQ(again.LoadFromStream(&s, -1), 20000);
        EXPECT_EQ(again.GetItem(100)->UIN, "UIN-100-padded-past-sso");
        EXPECT_EQ(RecordArenaPagesMapped(), mapped);
    }
    EXPECT_LE(RecordArenaPagesKept() * int64_t{RecordArenaPage}, RecordArenaKeptCap);
}
