// Every resource limit of the host, named once, with the reason beside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::limits {

// --- Protocol -------------------------------------------------------------
// Largest inbound frame: a 64 MiB PDF in base64 plus the rest of the request.
inline constexpr std::uint32_t kMaxInboundFrame = 0x6000000;  // 96 MiB
// Browsers refuse native-messaging answers above 1 MiB.
inline constexpr std::size_t kMaxResponse = 0x100000;
// Largest PDF the host accepts, decoded.
inline constexpr std::size_t kMaxPDF = 0x4000000;  // 64 MiB
// Nesting of arrays and objects in a message: deeper is no request of ours.
inline constexpr int kMaxJsonDepth = 10000;
// Largest PFX/P12 file, decoded; real ones are a few KB.
inline constexpr std::size_t kMaxPFX = 0x500000;  // 5,242,880 bytes
// Documents a page keeps open in the host (sent once, then named by id):
// enough for a batch being looked through, and four of the largest PDFs
// stay well within a desktop's memory.
inline constexpr std::size_t kMaxOpenDocuments = 4;
inline constexpr std::size_t kMaxOpenDocumentBytes = std::size_t{256} << 20;  // 256 MiB

// --- Log ------------------------------------------------------------------
// A log above this size at start is rotated to "host.log.1".
inline constexpr std::uint64_t kLogRotateAbove = 0x80000;  // 524,288 bytes

// --- PDF reading ----------------------------------------------------------
// Nesting of arrays and dictionaries: deeper input is hostile, and the
// recursive parser must not exhaust the stack.
inline constexpr int kMaxNesting = 200;
// Depth of the page tree: real trees are a few levels deep.
inline constexpr int kMaxPageTreeDepth = 64;
// Pages of one document.
inline constexpr std::size_t kMaxPages = 200000;
// Nodes the page walk visits: a subtree named many times is walked each
// time, and a few shared nodes must not make the walk exponential.
inline constexpr std::size_t kMaxPageTreeSteps = 4 * kMaxPages;
// Entries of one cross-reference subsection; more is a damaged count.
inline constexpr std::int64_t kMaxXrefSubsection = 10000000;
// Objects of one object stream.
inline constexpr std::int64_t kMaxObjStreamObjects = 1000000;
// Bytes of one row of a PNG predictor.
inline constexpr std::int64_t kMaxPredictorRow = std::int64_t{1} << 24;
// Indirections followed by Resolve before giving up.
inline constexpr int kMaxResolveLooks = 32;
// Objects whose reading needs another object first (an indirect /Length,
// an object stream) nest; real files need two or three levels, and a long
// chain must not exhaust the stack.
inline constexpr std::size_t kMaxObjectLoadDepth = 64;
// Decoded bytes of one stream: a few kilobytes of hostile Flate data can
// expand a thousandfold. Real cross-reference and object streams stay far
// below this.
inline constexpr std::size_t kMaxDecodedStream = std::size_t{128} << 20;  // 128 MiB
// Decoded bytes of all cross-reference and object streams of one document:
// this many per byte of the file, and never less than the floor. Real
// object streams compress a few times; more is a pile of Flate bombs.
inline constexpr std::size_t kDecodedPerInputByte = 16;
inline constexpr std::size_t kDecodedPerDocumentFloor = std::size_t{256} << 20;  // 256 MiB
// White-space and comments looked through between a stream's declared end
// and "endstream" before the length counts as wrong; real files have a line
// end there, and an unbounded look would let many streams rescan one huge
// gap.
inline constexpr std::size_t kMaxStreamEndGap = 4096;
// Cross-reference entries read for one document across all its sections; a
// 64 MiB file holds far fewer real objects.
inline constexpr std::size_t kMaxXrefEntries = 10000000;

// --- Signing --------------------------------------------------------------
// Fields of an existing form the host is willing to look through.
inline constexpr std::size_t kMaxFormFields = 5001;

// --- Preview --------------------------------------------------------------
// base64 characters of a preview image: leaves room in the 1 MiB answer for
// the envelope.
inline constexpr std::size_t kMaxPreviewChars = 940000;
// Text boxes a preview answer may carry beside its picture: about 50
// characters each, well within what the answer has left.
inline constexpr std::size_t kMaxTextBoxes = 500;
// Pixels of a decoded picture (a PNG from the renderer): 256 MiB of RGBA,
// far above a 1240-pixel-wide page, far below what would exhaust memory.
inline constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 26;
// Height of a rendered page: a very tall page is drawn at a lower resolution
// rather than as a picture of gigabytes.
inline constexpr int kMaxRenderHeight = 16384;
// Width a caller may ask the renderer for.
inline constexpr int kMaxRenderWidth = 16384;
// Address space the renderer process may add to what it inherits: a hostile
// PDF must not exhaust the machine's memory.
inline constexpr std::uint64_t kRendererMemory = std::uint64_t{1} << 30;  // 1 GiB
// Renderer processes that draw one page together, each a band of it, on a
// machine with that many processors.
inline constexpr int kMaxRenderProcesses = 4;
// Wall-clock time one page may take to render; a renderer that hangs is
// stopped then.
inline constexpr int kRenderTimeoutSeconds = 60;
// A renderer process kept between the pages of one document ends after
// waiting this long for the next page: a preview left open does not hold
// the document's memory for ever.
inline constexpr int kKeptRendererIdleSeconds = 300;
// Wait for one asynchronous operation of the Windows PDF renderer (opening
// the document, drawing the page); one still running then is abandoned.
inline constexpr int kRendererAsyncWaitSeconds = 60;
// Largest PNG the Windows PDF renderer may hand back: far above a page drawn
// 1240 pixels wide, and refused before any memory is reserved for it.
inline constexpr std::uint64_t kMaxRenderedPNG = 0x10000000;  // 256 MiB

// --- Keys -----------------------------------------------------------------
// An Assuan line (pinentry's protocol) is at most 1,000 bytes, so a PIN is
// always shorter; the PIN buffer has this fixed size and never grows.
inline constexpr std::size_t kMaxAssuanLine = 1000;
// Certificates of a chain built by issuer matching, the signer's included;
// real chains have three or four, and the bound stops a loop of cross
// certificates.
inline constexpr std::size_t kMaxChainLength = 16;

// --- Network ----------------------------------------------------------------
// A time-stamp authority's answer: a token with its authority's chain is a
// few kilobytes; far more is no answer of the protocol.
inline constexpr std::size_t kMaxTimestampReply = 0x40000;  // 256 KiB
// The whole exchange with a time-stamp authority, connection included.
inline constexpr int kTimestampSeconds = 15;

}  // namespace tavrin::limits
