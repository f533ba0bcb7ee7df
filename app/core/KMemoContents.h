// What a rich-text memo holds, without a widget: the document (paragraphs of text and picture
// blocks), for each picture the copy it is shown at, what all of it costs in memory, and its RTF file.
// A memo view (TKMemo) shows it and follows what is appended through the signals.
#pragma once

#include "KMemo.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TKMemoContents : public QObject {
    Q_OBJECT
  public:
    // The default text style of a memo.
    static constexpr uint32_t kDefaultColor = 0x000000;
    static constexpr double kDefaultFontSize = 10;
    // Pictures are shown at most this many pixels a side, whatever their display size says.
    static constexpr int kMaxShownSide = 16384;

    // A picture block: where it stands in the document and the copy it is shown at (null when it has
    // nothing to show).
    struct Picture {
        size_t paragraph, block;
        QImage image;
    };

    explicit TKMemoContents(QObject* parent = nullptr);

    const TKMemoDocument& Document() const { return doc_; }
    const std::vector<Picture>& Pictures() const { return pictures_; }

    void Clear();
    // A new paragraph at the end.
    void AddParagraph();
    // A text block at the end of the last paragraph (one is made when there is none); views show its
    // bounded display form, the document keeps the whole text.
    void AddText(const std::string& text, uint32_t color = kDefaultColor, double fontSize = kDefaultFontSize);
    // A picture block at the end of the last paragraph, shown at displayWidth x displayHeight; a copy
    // of the shown size is kept. bytes: the picture as it came (JPEG or PNG), kept for the file;
    // without them the kept copy is stored as PNG.
    void AddImage(const QImage& picture, int displayWidth, int displayHeight, std::string bytes = {},
                  TKMemoImageFormat format = TKMemoImageFormat::PNG);
    // Replaces the document. Pictures are decoded while their declared pixels stay within
    // kMaxLogPicturePixels; the rest show a placeholder (SkippedPictures says how many).
    void SetContents(TKMemoDocument doc);
    int SkippedPictures() const { return skippedPictures_; }
    // What is held: text bytes, the pictures' bytes and their shown copies, and
    // kConversationParagraphBytes for each paragraph.
    int64_t HeldBytes() const { return heldBytes_; }

    // The size a picture block is shown at, within 1..kMaxShownSide a side.
    static QSize ShownSize(int displayWidth, int displayHeight);
    // Whether the picture stands for one that was left out.
    static bool IsPlaceholder(const QImage& image);
    // The picture of a block for a viewer: decoded whole from its bytes, else the kept copy.
    QImage FullPicture(size_t index) const;

    // The whole document as RTF, replacing the file; raises Exception when it cannot be written.
    void SaveToFile(const QString& fileName);
    // The whole contents as RTF, each picture with its bytes (made as PNG when it has none).
    std::string ToRTF();
    // The same, asking inTime between paragraphs: nothing once it says the time is up.
    std::optional<std::string> ToRTF(const std::function<bool()>& inTime);
    // The RTF file's document. Raises EFOpenError when it cannot be read, ERTFError when it is no RTF,
    // truncated or corrupt; what was read is taken then.
    void LoadFromFile(const QString& fileName);

  signals:
    void cleared();
    void paragraphAdded();
    // A text block at the end of the last paragraph.
    void textAdded(const TKMemoTextBlock& block);
    // The picture of that index at the end of the last paragraph.
    void imageAdded(int index);
    // The whole document was replaced.
    void replaced();
    void heldBytesChanged(qint64 bytes);

  private:
    void hold(int64_t bytes);
    // Pictures without their bytes get them, encoded as PNG.
    void encodePictures();

    TKMemoDocument doc_;
    std::vector<Picture> pictures_;
    int skippedPictures_ = 0;
    int64_t heldBytes_ = 0;
};
