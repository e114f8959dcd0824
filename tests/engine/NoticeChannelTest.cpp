/*
 * Checks that a NoticeChannel hands notices over in posting order, first within one thread and
 * then from a patch worker to the thread that waits for it.
 */
#include "engine/NoticeChannel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>

#include "engine/WorkerThread.h"

namespace orv {
namespace {

TEST(NoticeChannel, DeliversNoticesInTheOrderPosted) {
    NoticeChannel channel;
    // A zero wait on an empty channel gives null, so the Takes below succeed only if the notices
    // are already queued.
    EXPECT_EQ(channel.Take(std::chrono::milliseconds(0)), nullptr);
    for (int32_t i = 0; i < 3; ++i) {
        auto notice = std::make_unique<PatchNotice>();
        notice->status = i;
        channel.Post(std::move(notice));
    }
    for (int32_t i = 0; i < 3; ++i) {
        std::unique_ptr<PatchNotice> notice = channel.Take(std::chrono::milliseconds(0));
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->status, i);
    }
}

TEST(NoticeChannel, CarriesAWorkersNoticesToTheWaitingThread) {
    NoticeChannel channel;
    auto job = std::make_unique<PatchJob>();  // an empty table: the run is only its last notice
    // The worker posts through this reference, so the channel must outlive its last notice.
    job->postNotice = [&channel](std::unique_ptr<PatchNotice> notice) { channel.Post(std::move(notice)); };
    ASSERT_TRUE(StartPatchWorker(std::move(job)));
    std::unique_ptr<PatchNotice> notice = channel.Take(std::chrono::seconds(10));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->status, NOTICE_DONE);
}

}  // namespace
}  // namespace orv
