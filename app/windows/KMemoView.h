// The rich-text memo on screen: a Qt text view that shows a memo's contents (TKMemoContents) and
// follows what is appended to them at the end; the pictures narrower where the view is narrower than
// their display size. A view shows contents of its own, or ones that outlive it (a conversation's).
#pragma once

#include "KMemoContents.h"

#include <QImage>
#include <QTextCursor>
#include <QTextEdit>

#include <cstdint>

#include <string>

class TKMemo : public QTextEdit {
    Q_OBJECT
  public:
    static constexpr uint32_t kDefaultColor = TKMemoContents::kDefaultColor;
    static constexpr double kDefaultFontSize = TKMemoContents::kDefaultFontSize;
    static constexpr int kMaxShownSide = TKMemoContents::kMaxShownSide;

    // contents: what the view shows; null for contents of its own.
    explicit TKMemo(QWidget* parent = nullptr, TKMemoContents* contents = nullptr);

    TKMemoContents& Held() { return *contents_; }
    const TKMemoDocument& Contents() const { return contents_->Document(); }
    // The operations of the contents, shown at once.
    void Clear() { contents_->Clear(); }
    void AddParagraph() { contents_->AddParagraph(); }
    void AddText(const std::string& text, uint32_t color = kDefaultColor,
                 double fontSize = kDefaultFontSize) {
        contents_->AddText(text, color, fontSize);
    }
    void AddImage(const QImage& picture, int displayWidth, int displayHeight, std::string bytes = {},
                  TKMemoImageFormat format = TKMemoImageFormat::PNG) {
        contents_->AddImage(picture, displayWidth, displayHeight, std::move(bytes), format);
    }
    void SetContents(TKMemoDocument doc) { contents_->SetContents(std::move(doc)); }
    int SkippedPictures() const { return contents_->SkippedPictures(); }
    int64_t HeldBytes() const { return contents_->HeldBytes(); }
    void SaveToFile(const QString& fileName) { contents_->SaveToFile(fileName); }
    void LoadFromFile(const QString& fileName) { contents_->LoadFromFile(fileName); }

    // The caret to the end, which scrolls the newest line into view.
    void CaretToEnd();
    // The width pictures are fitted to: the text area without its padding and the scroll bar.
    int ContentWidth() const;

  signals:
    // A double click on a picture block, with its picture.
    void ImageBlockDblClick(const QImage& picture);
    // HeldBytes changed.
    void HeldBytesChanged(qint64 bytes);
    // ContentWidth changed (the view was resized or shown).
    void ContentWidthChanged(int width);

  protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    void clearView();
    void showAll();
    void showParagraph();
    void showText(const TKMemoTextBlock& block);
    void showImage(int index);
    // Every picture shown at its display size, or narrower to fit the view's width as it is now.
    void fitPictures();
    void widthMayHaveChanged();

    TKMemoContents own_;
    TKMemoContents* contents_; // own_, or the contents it was given while they live
    QTextCursor end_;
    bool firstParagraphShown_ = false; // the view's first paragraph holds the first one of the contents
    int fittedTo_ = -1;                // the width fitPictures last fitted to
    int lastWidth_ = -1;
};
