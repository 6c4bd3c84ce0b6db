#pragma once
// Relay scenarios driven by arbitrary bytes, shared by the fuzz harnesses
// (tests/fuzz) and the regression tests that keep what fuzzing found
// (tests/faults). Each runs a fresh endpoint on loopback, checks the slot
// table after every step against a model of what may change, and returns ""
// when every check held, else what broke.
//
// Threads: the calling thread must run the event engine (the test's or the
// harness's main thread).

#include <cstdint>
#include <span>
#include <string>

namespace velunor::faults {

// Registration datagrams. Input layout (missing bytes read as zero):
//   byte 0: which of the eight slots keep their viewer (bit i: slot i busy)
//   byte 1: which slots' viewers connect from 127.0.0.2 (else 127.0.0.1)
//   byte 2: which busy slots register honestly before the datagrams below
//   then datagrams until the input ends, each:
//     flags (bit 0: sent from 127.0.0.2; bit 1: from that host's second
//            socket; bits 2-3: padded with zeros to 0 / 1025 / 2000 / 65507
//            bytes),
//     a length byte, and that many payload bytes.
// After each datagram: a slot's address changes only on a valid
// registration (tag FE FF, id 0..7 naming a busy slot, sent from the host of
// that slot's connection), and then to the datagram's source exactly. At
// the end one frame is sent: it reaches exactly the registered addresses.
std::string RunRegistrationScenario(std::span<const std::uint8_t> input);

// Bytes on viewer connections. Input layout:
//   byte 0: bit 0 the second viewer registers first; bits 1-2 how the
//           viewers leave at the end (0 close, 1 reset, 2 mixed, 3 keep)
//   then chunks, each: a header byte (bit 0: which of two viewers sends it;
//   bits 1-7: length) and that many bytes.
// Checks: the endpoint's own id only ever takes a value that a complete
// hello in the bytes sent carried; whatever the endpoint sends over UDP is a
// 4-byte registration carrying such a value, and goes only to the
// registered viewer; both viewers keep their slots until they leave, and
// then every slot is free.
std::string RunTcpReadScenario(std::span<const std::uint8_t> input);

}  // namespace velunor::faults
