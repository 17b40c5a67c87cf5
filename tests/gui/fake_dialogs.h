// SPDX-License-Identifier: GPL-3.0-or-later
// Answers the window's choosers in place of a person and records what the window asked.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <deque>

#include "gui/dialogs.h"

class FakeDialogs : public gui::Dialogs {
public:
    std::deque<QString> file_answers;  // several files separated by line feeds
    std::deque<QString> directory_answers;
    int file_questions = 0;
    int directory_questions = 0;
    QStringList file_folders;  // where the file chooser was to open, at each question
    QStringList opened;
    QStringList messages;  // "info|title|message", "error|title|message" or "success|title|message"
    bool open_folder_after_success = false;  // the answer to the success box

    QStringList choose_files() override {
        ++file_questions;
        file_folders << file_folder();
        return next(file_answers).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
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
    bool show_success(const QString& title, const QString& message) override {
        messages << QStringLiteral("success|%1|%2").arg(title, message);
        return open_folder_after_success;
    }
    void open_url(const QString& address) override { opened << address; }

private:
    static QString next(std::deque<QString>& answers) {
        if (answers.empty()) {
            ADD_FAILURE() << "a chooser was opened that the test did not expect";
            return {};
        }
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
};
