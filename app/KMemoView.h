// The rich-text memo on screen: a Qt text view over the memo's contents (TKMemoDocument), to which
// paragraphs, text blocks and pictures are appended at the end and shown at once; saved to and loaded
// from RTF files.
#pragma once

#include "KMemo.h"

#include <QImage>
#include <QTextCursor>
#include <QTextEdit>

#include <cstdint>

#include <string>
#include <vector>

class TKMemo : public QTextEdit {
    Q_OBJECT
  public:
    // The memo's default text style.
    static constexpr uint32_t kDefaultColor = 0x000000;
    static constexpr double kDefaultFontSize = 10;
    // Pictures are shown at most this many pixels a side, whatever their display size says.
    static constexpr int kMaxShownSide = 16384;

    explicit TKMemo(QWidget* parent = nullptr);

    const TKMemoDocument& Contents() const { return doc_; }
    void Clear();
    // A new paragraph at the end.
    void AddParagraph();
    // A text block at the end of the last paragraph (one is made when there is none); the view shows
    // its bounded display form, the contents keep the whole text.
    void AddText(const std::string& text, uint32_t color = kDefaultColor, double fontSize = kDefaultFontSize);
    // A picture block at the end of the last paragraph, shown at displayWidth x displayHeight; the
    // memo keeps a copy of the shown size. bytes: the picture as it came (JPEG or PNG), kept for the
    // file; without them the kept copy is stored as PNG.
    void AddImage(const QImage& picture, int displayWidth, int displayHeight, std::string bytes = {},
                  TKMemoImageFormat format = TKMemoImageFormat::PNG);
    // Replaces the contents and shows them. Pictures are decoded while their declared pixels stay
    // within kMaxLogPicturePixels; the rest show a placeholder (SkippedPictures says how many).
    void SetContents(TKMemoDocument doc);
    int SkippedPictures() const { return skippedPictures_; }
    // What the memo holds: text bytes, the pictures' bytes and their shown copies, and
    // kConversationParagraphBytes for each paragraph.
    int64_t HeldBytes() const { return heldBytes_; }
    // The caret to the end, which scrolls the newest line into view.
    void CaretToEnd();
    // The width pictures are fitted to: the text area without its padding and the scroll bar.
    int ContentWidth() const;

    // The whole memo as RTF, replacing the file; raises Exception when it cannot be written.
    void SaveToFile(const QString& fileName);
    // Shows the RTF file. Raises EFOpenError when it cannot be read, ERTFError when it is no RTF,
    // truncated or corrupt; what was read is shown then.
    void LoadFromFile(const QString& fileName);

  signals:
    // A double click on a picture block, with its picture.
    void ImageBlockDblClick(const QImage& picture);
    // HeldBytes changed.
    void HeldBytesChanged(qint64 bytes);

  protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    void showParagraph();
    void showText(const TKMemoTextBlock& block);
    void showImage(const QImage& shown, int displayWidth, int displayHeight);
    void hold(int64_t bytes);
    // The picture of a block for the viewer: decoded from its bytes, else the kept copy.
    QImage fullPicture(size_t index) const;
    // Pictures without their bytes get them, encoded as PNG.
    void encodePictures();
    // Every picture shown at its display size, or narrower to fit the memo's width as it is now.
    void fitPictures();

    TKMemoDocument doc_;
    QTextCursor end_;
    bool firstParagraphShown_ = false; // the view's first paragraph holds the first one of doc_
    // Per picture, in order of appending: where its block is and what it shows.
    struct Picture {
        size_t paragraph, block;
        QImage image;
    };
    std::vector<Picture> pictures_;
    int fittedTo_ = -1; // the width fitPictures last fitted to
    int skippedPictures_ = 0;
    int64_t heldBytes_ = 0;
};
