// A realistic switch console stream: a boot log with its banner, countdown, memory test, kernel messages,
// progress lines and a login with a few commands, repeated until the wanted size.
#pragma once

#include <cstdio>
#include <string>

namespace terminalbench {

inline std::string bootLog(std::size_t bytes) {
    std::string s;
    char line[256];
    for (int round = 0; s.size() < bytes; ++round) {
        s += "\r\n\r\nBIOS BOOTING[Ctrl+B Enter BIOS]...\r\nBIOS version 2.1.07 build 2021-03-11\r\n";
        s += "CPU: ARM Cortex-A9 800MHz, DRAM: 512 MB\r\nTesting memory ........ OK\r\n";
        for (int i = 0; i < 40; ++i) {
            std::snprintf(line, sizeof line,
                          "[%6d.%06d] eth%d: link %s, 1000Mbps full duplex, flow control rx/tx\r\n",
                          round * 40 + i, (i * 7919) % 1000000, i % 28, i % 3 ? "up" : "down");
            s += line;
        }
        for (int p = 0; p <= 100; p += 10) {
            std::snprintf(line, sizeof line, "Decompressing image ... %3d%%\r", p);
            s += line;
        }
        s += "\r\nStarting switch services: snmpd lldpd stpd igmpd ... [OK]\r\n\r\nUsername: "
             "admin\r\nPassword: \r\n";
        s += "Switch# show version\r\nSoftware version V2.3.1, uptime 0 days 0 hours 1 minutes\r\n";
        for (int port = 1; port <= 28; ++port) {
            std::snprintf(line, sizeof line, "GigabitEthernet0/%-2d  %-6s  1000  full  access  vlan 1\r\n",
                          port, port % 4 ? "up" : "down");
            s += line;
        }
        s += "Switch# ";
    }
    s.resize(bytes);
    return s;
}

} // namespace terminalbench
