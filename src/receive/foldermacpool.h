// MAC writing from the program's folder alone: the list \MACautro.txt, the counter /macna.txt (the row
// written next in list order) and the bench's records (receive/macrecord.h). Rows go in list order, or, when
// the list names each switch by its serial number, to the switch the list names.
#pragma once

#include "app/Form1.h"
#include "ports/MacPool.h"

namespace receive {

class FolderMacPool : public ports::MacPool {
public:
    explicit FolderMacPool(app::Form1 &f) : m_f(f) {}

    // The list is loaded and checked (an address twice refuses it), and a lost counter is recovered from the
    // log; when the counter stands on a row the log lists, the operator chooses (Yes: write it again; No: go
    // on after the last row the log lists). The records have been read.
    Opened open() override;
    ports::Claim claim(std::u16string_view switchSerial) override;
    ports::Claim bind(const ports::PoolRow &row, const ports::SwitchMark &to) override;
    bool confirm(const ports::PoolRow &row, const ports::SwitchMark &on) override;
    void inDoubt(const ports::PoolRow &row, const ports::SwitchMark &sentTo,
                 std::u16string_view foundAt) override;
    std::u16string trouble() const override { return {}; }

    // No row is left: in list order the counter is past the list; with rows named by serial, every row was
    // written or is in doubt.
    bool usedUp() const;

private:
    ports::PoolRow row(int r) const;
    // The log's line for row r's address, or a line cut off by a power loss that begins like row r's line.
    bool rowLogged(int r, app::Text *serial = nullptr, app::Text *time = nullptr) const;
    int rowOfSerial(std::u16string_view serial) const;
    int rowOfAddress(std::u16string_view mac) const;
    // The list names its switches by serial number: a switch has confirmed the row its own serial names.
    bool keyedBySerial() const;
    // The first row after the last row the log lists or that is in doubt.
    int rowAfterRecords() const;
    bool saveCounter();

    app::Form1 &m_f;
};

} // namespace receive
