// One private PostgreSQL server for every test of this program, started before the first and stopped after
// the last (or, if the program is killed, by the server's watcher).
#include "pool/pg_cluster.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace pooltest {
void setServer(pgtest::Cluster *s);
}

namespace {

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        try {
            m_server = std::make_unique<pgtest::Cluster>();
        } catch (const std::exception &e) {
            // Never a skip: without its server this program fails.
            std::cerr << "The private PostgreSQL server did not start: " << e.what() << std::endl;
            std::exit(1);
        }
        pooltest::setServer(m_server.get());
    }
    void TearDown() override {
        pooltest::setServer(nullptr);
        m_server.reset();
    }

private:
    std::unique_ptr<pgtest::Cluster> m_server;
};

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
    return RUN_ALL_TESTS();
}
