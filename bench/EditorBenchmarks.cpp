#include "plugin/PluginEditor.h"
#include <benchmark/benchmark.h>

namespace
{
// Paints with the software renderer, as the editor's 33 ms timer would have it painted, at a zoom
// (the editor's own, or the scale its content is drawn at); the time column is milliseconds per
// paint.
void paintInto (benchmark::State& state, juce::Component& c, float scale = 1.0f)
{
    juce::Image img (juce::Image::ARGB, juce::roundToInt ((float) c.getWidth() * scale),
                     juce::roundToInt ((float) c.getHeight() * scale), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (img);
        g.addTransform (juce::AffineTransform::scale (scale));
        c.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (img.getPixelAt (3, 3));
    }
}

// Four bars with a note on every step, accents and slides on some: the most the view ever draws.
void fillRiff (QuillmorProcessor& proc)
{
    proc.riff().pattern.bars = 4;
    for (int i = 0; i < qm::kMaxSteps; ++i)
    {
        auto& s = proc.riff().pattern.steps[i];
        s = qm::clearedStep();
        s.on = 1;
        s.degree = i % 7;
        s.octave = (i / 7) % 2 - (i % 5 == 0 ? 1 : 0);
        s.accent = (uint8_t) (i % 3 == 0);
        s.slide = (uint8_t) (i % 4 == 1);
        s.lfoDiv = i % 9 == 0 ? -2 : -1;
        s.velocity = s.accent ? 1.0f : 0.8f;
    }
    proc.publishedForTest().step.store (13);
}

void BM_PaintPatternView (benchmark::State& state, float zoom)
{
    juce::ScopedJuceInitialiser_GUI init;
    QuillmorProcessor proc;
    fillRiff (proc);
    qmui::PatternView view (proc);
    view.setBounds (12, 324, 1176, 178);
    paintInto (state, view, zoom);
}

void BM_PaintWaveCanvas (benchmark::State& state, bool harmonics, float zoom)
{
    juce::ScopedJuceInitialiser_GUI init;
    QuillmorProcessor proc;
    proc.wave().setBarsMode (harmonics);
    proc.publishedForTest().amp.store (0.7f);
    qmui::WaveCanvas canvas (proc);
    canvas.setBounds (22, 62, 500, 179);
    paintInto (state, canvas, zoom);
}

void BM_PaintEditor (benchmark::State& state, float zoom)
{
    juce::ScopedJuceInitialiser_GUI init;
    QuillmorProcessor proc;
    fillRiff (proc);
    std::unique_ptr<QuillmorEditor> editor (static_cast<QuillmorEditor*> (proc.createEditor()));
    editor->setZoom (zoom, false); // the window's own size: the user's setting stays as it is
    paintInto (state, *editor);
    proc.editorBeingDeleted (editor.get());
}
} // namespace

// At 100 % and 200 %: the pattern view and the wave canvas are what the timer repaints each tick.
BENCHMARK_CAPTURE (BM_PaintPatternView, z100, 1.0f)->Name ("BM_Paint/PatternView4BarsFull")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_PaintPatternView, z200, 2.0f)->Name ("BM_Paint/PatternView4BarsFull/200%")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_PaintWaveCanvas, drawn, false, 1.0f)->Name ("BM_Paint/WaveCanvasDrawn")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_PaintWaveCanvas, drawn200, false, 2.0f)->Name ("BM_Paint/WaveCanvasDrawn/200%")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_PaintWaveCanvas, harmonics, true, 1.0f)->Name ("BM_Paint/WaveCanvasHarmonics")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_PaintWaveCanvas, harmonics200, true, 2.0f)->Name ("BM_Paint/WaveCanvasHarmonics/200%")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_PaintEditor, z100, 1.0f)->Name ("BM_Paint/WholeEditor")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_PaintEditor, z200, 2.0f)->Name ("BM_Paint/WholeEditor/200%")->Unit (benchmark::kMillisecond);
