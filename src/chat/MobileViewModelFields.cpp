// The published fields of the view model: typed setters that announce every
// change, and the forms the screens read.
#include "MobileViewModel.h"

#include "MobileQmlForms.h"

namespace brivel {

namespace {

// Stores `value` and announces it when it differs from what was there.
template <typename T>
bool assign(MobileViewModel *model, T &field, const T &value, void (MobileViewModel::*changed)())
{
    // Equal values stop here without a signal, so a screen that writes back the value it was just
    // told about does not start another round of announcements.
    if (field == value)
        return false;
    // The field is written before the signal goes out, because a directly connected receiver reads
    // it through the getter while the signal is still running.
    field = value;
    (model->*changed)();
    // The result tells the caller that a change took place, so that setters such as setDraft can
    // go on to announce what is derived from the field.
    return true;
}

} // namespace

// Sendability is computed, not stored, so this compares a fresh canSend() with the last announced
// result. If it was true and stays true after another typed character, no signal goes out. A
// setter whose field canSend() depends on has to call this after storing, or the screens keep the
// old answer.
void MobileViewModel::announceCanSend()
{
    const bool now = canSend();
    if (now != m_lastCanSend) {
        // Remembered before the emit: a receiver that changes the draft in turn comes back here
        // and must be compared with the value now being announced.
        m_lastCanSend = now;
        emit canSendChanged();
    }
}

void MobileViewModel::setConversations(const QList<MobileConversation> &conversations)
{
    // Lists are announced on every assignment: comparing them costs more than
    // the screens' re-read, and an assignment is always meant as a change.
    m_conversations = conversations;
    emit conversationsChanged();
    // The current conversation is looked up in the list, so its content may be new although the
    // selected id is not. During a sync the list is set before the selection, so receivers of this
    // signal can briefly meet a selected id that the new list lacks.
    emit currentConversationChanged();
}

// The id is stored without checking that the list holds it; applySyncedConversations makes that
// check itself and picks the last conversation if the selection is gone.
void MobileViewModel::setSelectedConversationID(const QUuid &id)
{
    if (assign(this, m_selectedConversationID, id, &MobileViewModel::selectedConversationIDChanged))
        emit currentConversationChanged();
}

void MobileViewModel::setDraft(const QString &draft)
{
    // An unchanged draft skips the sendability check as well, since nothing it could depend on has
    // moved here.
    if (assign(this, m_draft, draft, &MobileViewModel::draftChanged))
        announceCanSend();
}

void MobileViewModel::setMode(MobileAnswerMode mode) { assign(this, m_mode, mode, &MobileViewModel::modeChanged); }

void MobileViewModel::setMemoryEnabled(bool enabled)
{
    assign(this, m_memoryEnabled, enabled, &MobileViewModel::memoryEnabledChanged);
}

// Kept at full length. The cut to maximumMemoryCharacters happens in chatRequest, so the settings
// screen can still show the whole text.
void MobileViewModel::setCustomMemory(const QString &memory)
{
    assign(this, m_customMemory, memory, &MobileViewModel::customMemoryChanged);
}

// No image and an image of zero bytes count as different values; std::nullopt is what clears the
// field.
void MobileViewModel::setPendingImageData(const std::optional<QByteArray> &data)
{
    assign(this, m_pendingImageData, data, &MobileViewModel::pendingImageDataChanged);
}

void MobileViewModel::setPendingAttachments(const QList<MobilePendingAttachment> &attachments)
{
    m_pendingAttachments = attachments;
    emit pendingAttachmentsChanged();
    // The list is announced even when equal, but canSendChanged still goes out only if the result
    // flipped.
    announceCanSend();
}

void MobileViewModel::setIsWebSearchEnabled(bool enabled)
{
    assign(this, m_isWebSearchEnabled, enabled, &MobileViewModel::isWebSearchEnabledChanged);
}

// chatRequest reads this switch after the web search has ended, so flipping it during the search
// still affects the answer under way.
void MobileViewModel::setIsDeepThinkingEnabled(bool enabled)
{
    assign(this, m_isDeepThinkingEnabled, enabled, &MobileViewModel::isDeepThinkingEnabledChanged);
}

void MobileViewModel::setIsImportingFiles(bool importing)
{
    assign(this, m_isImportingFiles, importing, &MobileViewModel::isImportingFilesChanged);
}

// Repeating the current value is silent, so ending a generation that is already marked as ended
// announces nothing. Hand-offs waiting for the end are queued by their receiver and therefore run
// after announceCanSend below.
void MobileViewModel::setIsGenerating(bool generating)
{
    if (assign(this, m_isGenerating, generating, &MobileViewModel::isGeneratingChanged))
        announceCanSend();
}

void MobileViewModel::setErrorMessage(const std::optional<QString> &message)
{
    assign(this, m_errorMessage, message, &MobileViewModel::errorMessageChanged);
}

void MobileViewModel::setIsShowingHistory(bool showing)
{
    assign(this, m_isShowingHistory, showing, &MobileViewModel::isShowingHistoryChanged);
}

void MobileViewModel::setIsShowingSettings(bool showing)
{
    assign(this, m_isShowingSettings, showing, &MobileViewModel::isShowingSettingsChanged);
}

// Changes the provider alone: the model name and the key draft stay as they were, and a caller
// that wants matching ones has to set them too.
void MobileViewModel::setCloudProvider(MobileCloudAIProvider provider)
{
    assign(this, m_cloudProvider, provider, &MobileViewModel::cloudProviderChanged);
}

void MobileViewModel::setCloudModelName(const QString &name)
{
    assign(this, m_cloudModelName, name, &MobileViewModel::cloudModelNameChanged);
}

// Holds the text being typed. Replies take their key from storedCloudAPIKey(), not from this
// field.
void MobileViewModel::setCloudAPIKeyDraft(const QString &draft)
{
    assign(this, m_cloudAPIKeyDraft, draft, &MobileViewModel::cloudAPIKeyDraftChanged);
}

void MobileViewModel::setCloudAPIStatus(const QString &status)
{
    assign(this, m_cloudAPIStatus, status, &MobileViewModel::cloudAPIStatusChanged);
}

void MobileViewModel::setIsTestingCloudAPI(bool testing)
{
    assign(this, m_isTestingCloudAPI, testing, &MobileViewModel::isTestingCloudAPIChanged);
}

// installOnDeviceModel refuses to start while the kind here is modelDownloading, so storing
// another state during an install lifts that guard.
void MobileViewModel::setOnDeviceState(const OnDeviceModelState &state)
{
    assign(this, m_onDeviceState, state, &MobileViewModel::onDeviceStateChanged);
}

// The comparison is exact, and std::nullopt differs from 0.0: going from no progress to zero
// progress is announced.
void MobileViewModel::setModelDownloadProgress(const std::optional<double> &progress)
{
    assign(this, m_modelDownloadProgress, progress, &MobileViewModel::modelDownloadProgressChanged);
}

void MobileViewModel::setModelDownloadProgressText(const QString &text)
{
    assign(this, m_modelDownloadProgressText, text, &MobileViewModel::modelDownloadProgressTextChanged);
}

void MobileViewModel::setIsModelUpgradeInProgress(bool upgrading)
{
    assign(this, m_isModelUpgradeInProgress, upgrading, &MobileViewModel::isModelUpgradeInProgressChanged);
}

// The text is placed unchanged into the sentence that closes the online prompt, so it has to read
// as a language name there.
void MobileViewModel::setResponseLanguage(const QString &language)
{
    assign(this, m_responseLanguage, language, &MobileViewModel::responseLanguageChanged);
}

void MobileViewModel::setSelectedVoiceIdentifier(const std::optional<QString> &identifier)
{
    assign(this, m_selectedVoiceIdentifier, identifier, &MobileViewModel::selectedVoiceIdentifierChanged);
}

void MobileViewModel::setAutoReadReplies(bool enabled)
{
    assign(this, m_autoReadReplies, enabled, &MobileViewModel::autoReadRepliesChanged);
}

void MobileViewModel::setIsVoiceCallActive(bool active)
{
    assign(this, m_isVoiceCallActive, active, &MobileViewModel::isVoiceCallActiveChanged);
}

// A second true is not announced while the first still stands. The field has to go back to false
// before the next request, from a URL, a shortcut or a phone command, can reach the screens.
void MobileViewModel::setShouldPresentVoiceCall(bool present)
{
    assign(this, m_shouldPresentVoiceCall, present, &MobileViewModel::shouldPresentVoiceCallChanged);
}

void MobileViewModel::setPendingDeviceTask(const std::optional<MobileDeviceTask> &task)
{
    // Every delivered task is announced: the sheet follows the newest copy.
    m_pendingDeviceTask = task;
    emit pendingDeviceTaskChanged();
}

void MobileViewModel::setSearchText(const QString &text)
{
    assign(this, m_searchText, text, &MobileViewModel::searchTextChanged);
}

// Sets compare without regard to order, so the same ids collected differently cause no signal.
void MobileViewModel::setPinnedConversationIDs(const QSet<QUuid> &ids)
{
    assign(this, m_pinnedConversationIDs, ids, &MobileViewModel::pinnedConversationIDsChanged);
}

// ---- QML forms -------------------------------------------------------------

QVariantList MobileViewModel::conversationsForQml() const { return qml::forms(m_conversations); }

QString MobileViewModel::selectedConversationIDForQml() const { return uuidText(m_selectedConversationID); }

QString MobileViewModel::modeForQml() const { return rawValue(m_mode); }

// Text that names no known mode is ignored: the present mode stays and no signal is sent.
void MobileViewModel::setModeForQml(const QString &raw)
{
    if (const auto mode = answerModeFromRawValue(raw))
        setMode(*mode);
}

QVariant MobileViewModel::pendingImageDataForQml() const
{
    // The test is for presence, not content. An absent image becomes an invalid QVariant, which
    // QML sees as undefined.
    return m_pendingImageData ? QVariant(*m_pendingImageData) : QVariant();
}

QVariantList MobileViewModel::pendingAttachmentsForQml() const { return qml::forms(m_pendingAttachments); }

QVariant MobileViewModel::errorMessageForQml() const
{
    return m_errorMessage ? QVariant(*m_errorMessage) : QVariant();
}

QString MobileViewModel::cloudProviderForQml() const { return rawValue(m_cloudProvider); }

QVariantMap MobileViewModel::onDeviceStateForQml() const
{
    // Indexed by the numeric value of Kind, so the order must match the enum: value 2 yields
    // "modelMissing". A kind added to the enum needs its entry here, or the lookup reads past the
    // end of the array.
    static const char *const kinds[] = {"failed", "ready", "modelMissing", "modelDownloading"};
    QVariantMap map{{QStringLiteral("kind"), QString::fromLatin1(kinds[int(m_onDeviceState.kind())])}};
    // The key exists for a failure alone; for the other kinds QML finds failureMessage undefined.
    if (m_onDeviceState.kind() == OnDeviceModelState::Kind::failed)
        map.insert(QStringLiteral("failureMessage"), m_onDeviceState.failureMessage());
    return map;
}

QVariant MobileViewModel::modelDownloadProgressForQml() const
{
    // A progress of 0.0 is present and is passed on as a number; the invalid QVariant stands for
    // no progress at all.
    return m_modelDownloadProgress ? QVariant(*m_modelDownloadProgress) : QVariant();
}

QVariant MobileViewModel::selectedVoiceIdentifierForQml() const
{
    return m_selectedVoiceIdentifier ? QVariant(*m_selectedVoiceIdentifier) : QVariant();
}

void MobileViewModel::setSelectedVoiceIdentifierForQml(const QVariant &identifier)
{
    // QML's undefined arrives as an invalid QVariant and its null as a null one; both clear the
    // chosen voice.
    if (identifier.isNull() || !identifier.isValid())
        setSelectedVoiceIdentifier(std::nullopt);
    else
        setSelectedVoiceIdentifier(identifier.toString());
}

QVariant MobileViewModel::pendingDeviceTaskForQml() const
{
    return m_pendingDeviceTask ? QVariant(qml::form(*m_pendingDeviceTask)) : QVariant();
}

QStringList MobileViewModel::pinnedConversationIDsForQml() const { return qml::uuidTexts(m_pinnedConversationIDs); }

// Depends on the list and on the selection, which is why both setters emit
// currentConversationChanged.
QVariantMap MobileViewModel::currentConversationForQml() const { return qml::form(currentConversation()); }

} // namespace brivel
