#include "publish/publish_fixture.h"
#include "support/mosquitto_broker_posix.h"

namespace scrivlet::test_support {
namespace {

class StartedHere final : public BrokerUnderTest {
 public:
  int port() const override { return broker_.port(); }
  int unused_port() const override { return FreeLoopbackPort(); }

 private:
  MosquittoBroker broker_;
};

}  // namespace

std::unique_ptr<BrokerUnderTest> StartBroker() { return std::make_unique<StartedHere>(); }

}  // namespace scrivlet::test_support
