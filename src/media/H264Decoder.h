#pragma once

// An H.264 decoder element for this process's pipelines: libavcodec, as
// GStreamer's own libav element, but its pictures go downstream in the
// decoder's own memory. The libav element copies every picture whose width
// or height is not a multiple of 16 into a buffer of its own: a 1080-wide
// portrait design, and 1920x1080 landscape too. That costs about as much as
// showing the frame. Downstream must map frames by their video meta; where
// it does not, pictures are copied. LibavH264ElementTest says whether the
// libav element still copies.
//
// Takes what the MP4 demuxer gives (length-prefixed units, whole access
// units) in the 8-bit 4:2:0 profiles; everything else goes to the libav
// element as before.
namespace H264Decoder {

constexpr const char *kElementName = "amporah264dec";
// Object data (a string) on the element naming the design it decodes: what
// libavcodec says of a damaged stream is logged once per design at warning
// level in ampora.media (the rest at debug), not at every pass of a loop.
constexpr const char *kDesignKey = "ampora-design";

// Registers the element with GStreamer, ranked above the libav one, once per
// process. Hardware decoders of the same rank would lose to it on name
// alone: the player puts them first (Player.h). False when libavcodec has no
// H.264 decoder.
bool registerElement();

} // namespace H264Decoder
