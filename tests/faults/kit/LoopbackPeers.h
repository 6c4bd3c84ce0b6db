#pragma once
// The reliability tests' viewers are the test kit's (tests/kit/Viewers.h).

#include "tests/kit/Viewers.h"

namespace velunor::faults {

using testkit::CountOpenDescriptors;
using testkit::Fd;
using testkit::kHostA;
using testkit::kHostB;
using testkit::LocalPort;
using testkit::PeerAddress;
using testkit::RegistrationBytes;
using testkit::TcpSink;
using testkit::TcpViewer;
using testkit::ThreadCpuSeconds;
using testkit::UdpViewer;
using testkit::WaitReadable;
using testkit::WaitWritable;

}  // namespace velunor::faults
