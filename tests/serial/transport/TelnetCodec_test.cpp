/*
 * Checks TelnetCodec both ways. decode is fed one server stream in two calls, so the codec must
 * keep partial Telnet sequences between calls. Plain bytes go to one vector and negotiations to an
 * event list. escape and comPort are checked for doubling each 0xFF they emit.
 */
#include <gtest/gtest.h>

#include <vector>

#include "serial/transport/Rfc2217Transport.h"

namespace vindelor::serial {
namespace {

using Bytes = std::vector<std::uint8_t>;
using C = TelnetCodec;
using Kind = TelnetCodec::Event::Kind;

// A stream with every kind of thing a server sends, cut at every place: the data and the events
// come out the same whichever way the stream arrives.
TEST(TelnetCodec, DecodesTheSameWhereverTheStreamIsCut) {
    // Only four events are expected, so the NOP (241) and the subnegotiation for option 24 must
    // yield no event and no data. The doubled IACs must come out as single 0xFF bytes, both in
    // data and inside a COM-port value.
    const Bytes stream {0x41, C::kIac, C::kIac,                                   // data 'A', 0xFF
                        C::kIac, C::kWill, 1,                                     // WILL ECHO
                        C::kIac, C::kSb, C::kComPort, 101, 0, 0, 0xE1, 0, C::kIac, C::kSe,  // rate confirmed
                        0x42, C::kIac, 241,                                       // 'B', NOP
                        C::kIac, C::kSb, C::kComPort, 101, 0, C::kIac, C::kIac, 0, 0, C::kIac, C::kSe,
                        C::kIac, C::kDo, C::kComPort, 0x0D, 0x00, C::kIac, C::kSb, 24, 1, C::kIac, C::kSe, 0x43};
    const Bytes data {0x41, 0xFF, 0x42, 0x0D, 0x00, 0x43};
    // cut runs from 0 to size inclusive, so each call gets an empty slice once. Every IAC, SB and
    // SE sequence is also split somewhere across the two calls.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        TelnetCodec codec;
        Bytes got;
        std::vector<TelnetCodec::Event> events;
        codec.decode(stream.data(), cut, got, events);
        codec.decode(stream.data() + cut, stream.size() - cut, got, events);
        EXPECT_EQ(got, data);
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[0].kind, Kind::Will);
        EXPECT_EQ(events[0].option, 1);
        EXPECT_EQ(events[1].kind, Kind::ComPort);
        EXPECT_EQ(events[1].command, 101);
        EXPECT_EQ(events[1].value, (Bytes {0, 0, 0xE1, 0}));
        EXPECT_EQ(events[2].value, (Bytes {0, 0xFF, 0, 0}));
        EXPECT_EQ(events[3].kind, Kind::Do);
        EXPECT_EQ(events[3].option, C::kComPort);
    }
}

TEST(TelnetCodec, DoublesEveryIacItSends) {
    Bytes out;
    TelnetCodec::escape(Bytes {0x52, 0xFF, 0xFF, 0x00}, out);
    // Each 0xFF becomes two, so the 4 input bytes become 6.
    EXPECT_EQ(out, (Bytes {0x52, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(TelnetCodec::comPort(1, Bytes {0x00, 0x00, 0xFF, 0x00}),
              (Bytes {C::kIac, C::kSb, C::kComPort, 1, 0x00, 0x00, 0xFF, 0xFF, 0x00, C::kIac, C::kSe}));
}

}  // namespace
}  // namespace vindelor::serial
