// SPDX-License-Identifier: GPL-3.0-or-later
// Answers the window's choosers in place of a person and records what the window asked.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gui/dialogs.h"

class FakeDialogs : public gui::Dialogs {
public:
    std::deque<std::string> file_answers;  // byte for byte, several files separated by line feeds
    std::deque<QString> directory_answers;
    int file_questions = 0;
    int directory_questions = 0;
    QStringList file_folders;  // where the file chooser was to open, at each question
    QStringList opened;
    QStringList messages;  // "info|title|message", "error|title|message" or "success|title|message"
    Ending ending_answer = Ending::close;  // the answer to the box at a batch's end
    bool desktop_opens = true;             // whether the desktop has a program for what is opened

    std::vector<std::filesystem::path> choose_files() override {
        ++file_questions;
        file_folders << file_folder();
        std::vector<std::filesystem::path> files;
        std::istringstream answer(next(file_answers));
        for (std::string file; std::getline(answer, file);)
            if (!file.empty()) files.emplace_back(file);
        return files;
    }
    QString choose_directory() override {
        ++directory_questions;
        return next(directory_answers);
    }
    void show_info(const QString& title, const QString& message) override {
        messages << QStringLiteral("info|%1|%2").arg(title, message);
    }
    void show_error(const QString& title, const QString& message) override {
        messages << QStringLiteral("error|%1|%2").arg(title, message);
    }
    Ending show_ending(bool success, const QString& title, const QString& message, bool offer_folder,
                       bool offer_log) override {
        messages << QStringLiteral("%1|%2|%3").arg(success ? "success" : "error", title, message);
        offers << QStringLiteral("%1%2")
                      .arg(offer_folder ? "Open Folder " : "", offer_log ? "Show Log" : "")
                      .trimmed();
        return ending_answer;
    }
    bool open_url(const QString& address) override {
        opened << address;
        return desktop_opens;
    }
    QStringList offers;  // the buttons each end box offered besides OK

private:
    template <typename Text>
    static Text next(std::deque<Text>& answers) {
        if (answers.empty()) {
            ADD_FAILURE() << "a chooser was opened that the test did not expect";
            return {};
        }
        Text answer = answers.front();
        answers.pop_front();
        return answer;
    }
};
