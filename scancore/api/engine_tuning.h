// Every constant of the acquisition engine and the frame reads, named once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "protocol/lyra_protocol.h"

namespace scancore {

// The largest frame the scanner may send (1280 x 1024). The latest-frame buffer holds it and one
// packet more.
inline constexpr int kMaxFrameWidth = lyra::proto::kMaxFrameWidth;
inline constexpr int kMaxFrameHeight = lyra::proto::kMaxFrameHeight;
inline constexpr size_t kFramePacketAllowance = 1024;
inline constexpr size_t kFrameBufferBytes = size_t{kMaxFrameWidth} * kMaxFrameHeight + kFramePacketAllowance;

// Frame sizes a header may switch the engine to; others are treated as frames of the current size.
inline constexpr int kMinAnnouncedWidth = 256;
inline constexpr int kMinAnnouncedHeight = 360;

// Capture start waits this long at most for the new acquisition thread to run before it starts the
// scanner's stream.
inline constexpr uint32_t kThreadStartWaitMs = 1000;

// Bulk reads of the image stream.
inline constexpr uint32_t kStreamTimeoutMs = 10000;
// After a read that brought no frame data the thread pauses this long before the next.
inline constexpr uint32_t kIdlePauseMs = 10;
// The device-removal notice is sent at the empty read that finds this many before it (the eighth).
inline constexpr uint32_t kEmptyReadsBeforeNotice = 7;
inline constexpr uint32_t kDeviceRemovalComplete = 0x8004;  // WM_DEVICECHANGE wParam

// Readers wait for a frame in slices (so that a stopped engine is noticed) up to 7 x 150 ms.
inline constexpr std::chrono::milliseconds kFrameWaitSlice{150};
inline constexpr int kFrameWaitSlices = 7;

// Stopping the engine: the thread's pending read is cancelled again every slice until it has ended,
// for at most the stop bound.
inline constexpr std::chrono::milliseconds kEngineStopBound{500};
inline constexpr std::chrono::milliseconds kEngineStopSlice{10};

// LIVESCAN_GetFPRawDataEx cuts rectangles at least this far inside every edge from the raw frame.
inline constexpr int kInnerMargin = 50;

// The raw-copy buffer and the windowed read's work buffer hold one 672 x 672 frame.
inline constexpr size_t kRawCopyBytes = size_t{lyra::proto::kCorrectedRawSide} * lyra::proto::kCorrectedRawSide;


}  // namespace scancore
