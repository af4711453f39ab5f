#include "plugin/PluginEditor.h"
#include <benchmark/benchmark.h>

namespace
{
// Paints with the software renderer, as the editor's 33 ms timer would have it painted; the
// time column is milliseconds per paint.
void paintInto (benchmark::State& state, juce::Component& c)
{
    juce::Image img (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (img);
        c.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (img.getPixelAt (3, 3));
    }
}

// Four bars with a note on every step, accents and slides on some: the most the view ever draws.
void fillRiff (QuillmorProcessor& proc)
{
    proc.pattern.bars = 4;
    for (int i = 0; i < qm::kMaxSteps; ++i)
    {
        auto& s = proc.pattern.steps[i];
        s = qm::clearedStep();
        s.on = 1;
        s.degree = i % 7;
        s.octave = (i / 7) % 2 - (i % 5 == 0 ? 1 : 0);
        s.accent = (uint8_t) (i % 3 == 0);
        s.slide = (uint8_t) (i % 4 == 1);
        s.lfoDiv = i % 9 == 0 ? -2 : -1;
        s.velocity = s.accent ? 1.0f : 0.8f;
    }
    proc.shownStep.store (13);
}

void BM_PaintPatternView (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI init;
    QuillmorProcessor proc;
    fillRiff (proc);
    qmui::PatternView view (proc);
    view.setBounds (12, 324, 1176, 178);
    paintInto (state, view);
}

void BM_PaintWaveCanvas (benchmark::State& state, bool harmonics)
{
    juce::ScopedJuceInitialiser_GUI init;
    QuillmorProcessor proc;
    proc.setBarsMode (harmonics);
    proc.shownAmp.store (0.7f);
    qmui::WaveCanvas canvas (proc);
    canvas.setBounds (22, 62, 500, 179);
    paintInto (state, canvas);
}

void BM_PaintEditor (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI init;
    QuillmorProcessor proc;
    fillRiff (proc);
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditor());
    paintInto (state, *editor);
    proc.editorBeingDeleted (editor.get());
}
} // namespace

BENCHMARK (BM_PaintPatternView)->Name ("BM_Paint/PatternView4BarsFull")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_PaintWaveCanvas, drawn, false)->Name ("BM_Paint/WaveCanvasDrawn")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_PaintWaveCanvas, harmonics, true)->Name ("BM_Paint/WaveCanvasHarmonics")->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PaintEditor)->Name ("BM_Paint/WholeEditor")->Unit (benchmark::kMillisecond);
