#pragma once

#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"

#include <QFile>
#include <QTemporaryDir>
#include <memory>

// The window as the end-to-end tests drive it: a fresh settings store, a TEMP of its own, the
// boxes scripted. A test class takes it as a base and opens it in init().
class E2eWindow
{
protected:
    void openWindow()
    {
        TestSupport::FreshStart();
        m_temp = std::make_unique<QTemporaryDir>();
        qputenv("TEMP", QFile::encodeName(m_temp->path()));
        m_dialogs = std::make_unique<ScriptedDialogs>();
        m_form = std::make_unique<Form1>(*m_dialogs);
        m_form->Form_Load();
        m_dialogs->shown.clear();
    }

    void closeWindow()
    {
        m_form.reset();
        m_dialogs.reset();
    }

    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<Form1> m_form;
};
