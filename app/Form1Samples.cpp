// The window's side of the sample books: the first-run record and "Load Sample/Example Files".
#include "app/ErrorReport.h"
#include "app/Form1.h"
#include "app/SampleFiles.h"
#include "filelist/FileListView.h"

void Form1::RecordSampleFiles()
{
    SampleFiles::RecordSampleFiles();
}

void Form1::PushButton7_Click()
{
    // Busy or not, the samples are added; every failure reports line 100 and ends the handler.
    Handler h(m_dialogs, Tag::LoadSamples);
    h.step(100, [&] { SampleFiles::LoadSampleFiles(*ListView1, m_dialogs, ApplicationTitle()); });
}
