#pragma once

#include "app/Workspace.h"

#include <QTemporaryDir>

#include <deque>
#include <memory>

namespace worktest {

// Answers alerts from a queue of button indices (the last button once the queue is
// empty) and records what was shown.
class TestHost : public WorkspaceHost {
public:
    int runAlert(const OrvAlertRequest& request) override
    {
        alerts.push_back(request);
        if (!answers.empty()) {
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return static_cast<int>(request.buttons.size()) - 1;
    }
    void reportException(const WorkspaceException& exception) override { reported.push_back(exception.name()); }
    QDateTime now() const override { return clock.isValid() ? clock : QDateTime::currentDateTime(); }
    QString autosaveDirectory() const override { return autosaveFolder; }
    QSettings* userDefaults() override { return defaults; }

    std::vector<OrvAlertRequest> alerts;
    std::deque<int> answers;
    std::vector<QString> reported;
    QDateTime clock;
    QString autosaveFolder;
    QSettings* defaults = nullptr;
};

// A window controller that is awake from the start.
class TestController : public WorkspaceController {};

// A workspace with its window, host and a folder of its own.
struct Fixture {
    Fixture()
    {
        host.autosaveFolder = dir.filePath(QStringLiteral("Autosave"));
    }
    std::unique_ptr<Workspace> makeWorkspace()
    {
        auto workspace = std::make_unique<Workspace>(&host);
        workspace->setController(&controller);
        workspace->setBackupQueueForTesting([](const std::function<void()>& job) { job(); });
        workspace->controllerIsAwakeFromNib();
        return workspace;
    }
    // Opens a file into a new workspace with a window.
    std::unique_ptr<Workspace> open(const QString& path, OrvError* error = nullptr)
    {
        auto workspace = std::make_unique<Workspace>(&host);
        workspace->setController(&controllers.emplace_back());
        workspace->setBackupQueueForTesting([](const std::function<void()>& job) { job(); });
        OrvError failure;
        if (!workspace->readFromURL(path, &failure)) {
            if (error) {
                *error = failure;
            }
            return nullptr;
        }
        return workspace;
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    TestHost host;
    TestController controller;
    std::deque<TestController> controllers;
};

}  // namespace worktest
