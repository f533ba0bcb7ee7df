/*
 * Connects data-aware links to data sets through data sources, keeping back-pointer lists on both
 * sides so that either end can detach itself. A data set event reaches TDataSource::dataEvent,
 * which passes it to each attached link and then to the source's own callbacks. Each link derives
 * its active and editing flags in updateState and turns each event into a virtual hook such as
 * RecordChanged or LayoutChanged. TFieldDataLink follows one field by name and forwards the hooks
 * to its optional callbacks.
 */
#include "DB.h"

#include <algorithm>

// ---- data links and sources

TDataLink::~TDataLink() {
    // Detaching removes this link from the source's list, so the source never calls a destroyed
    // link.
    SetDataSource(nullptr);
}

void TDataLink::SetDataSource(TDataSource* ds) {
    // Setting the same source again returns at once, so links_ never holds this link twice.
    if (ds == dataSource_)
        return;
    if (dataSource_) {
        auto& l = dataSource_->links_;
        l.erase(std::remove(l.begin(), l.end(), this), l.end());
    }
    dataSource_ = ds;
    if (ds)
        ds->links_.push_back(this);
    // Recomputes the flags for the new source, which may fire ActiveChanged and EditingChanged.
    updateState();
}

TDataSet* TDataLink::DataSet() const {
    return dataSource_ ? dataSource_->DataSet() : nullptr;
}

bool TDataLink::Active() const {
    return active_;
}

bool TDataLink::Edit() {
    // Asks the data set to edit only when the link is active, not already editing, and the data
    // set is browsing; the result is the editing_ flag that updateState keeps.
    if (active_ && !editing_ && DataSet()->State() == dsBrowse)
        DataSet()->Edit();
    return editing_;
}

void TDataLink::UpdateRecord() {
    // While updating_ is set, dataEvent skips RecordChanged, so changes this write-back causes do
    // not echo back into the link; the flag is cleared on both the normal and the exception path.
    updating_ = true;
    try {
        UpdateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

void TDataLink::updateState() {
    TDataSet* ds = DataSet();
    // A link is active only with a source that is enabled and a data set that is active; ds is
    // checked before ds->Active() is called.
    bool a = dataSource_ && dataSource_->Enabled() && ds && ds->Active();
    if (a != active_) {
        active_ = a;
        ActiveChanged();
    }
    // Editing implies active, so ds is non-null whenever State() is reached here.
    bool e = a && (ds->State() == dsEdit || ds->State() == dsInsert);
    if (e != editing_) {
        editing_ = e;
        EditingChanged();
    }
}

void TDataLink::dataEvent(TDataEvent ev, TField* field) {
    // deUpdateState is handled even while inactive, because it is how an inactive link becomes
    // active.
    if (ev == deUpdateState) {
        updateState();
        return;
    }
    if (!active_)
        return;
    switch (ev) {
    case deFieldChange:
    case deRecordChange:
        if (!updating_)
            RecordChanged(field);
        break;
    case deDataSetChange:
        DataSetChanged();
        break;
    case deDataSetScroll:
        DataSetScrolled();
        break;
    case deLayoutChange:
        LayoutChanged();
        break;
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    default:
        break;
    }
}

void TFieldDataLink::SetFieldName(const std::string& name) {
    fieldName_ = name;
    updateField();
}

void TFieldDataLink::updateField() {
    // The field is looked up only while active; if FindField finds nothing, field_ is null.
    TField* f = Active() && !fieldName_.empty() ? DataSet()->FindField(fieldName_) : nullptr;
    field_ = f;
    RecordChanged(nullptr);
}

void TFieldDataLink::Reset() {
    RecordChanged(nullptr);
}

void TFieldDataLink::ActiveChanged() {
    updateField();
    if (OnActiveChange)
        OnActiveChange();
}

void TFieldDataLink::LayoutChanged() {
    updateField();
}

void TFieldDataLink::RecordChanged(TField* field) {
    // A null field means the whole record changed; either that or a change to this link's own
    // field discards any pending edit.
    if (field == nullptr || field == field_) {
        modified_ = false;
        if (OnDataChange)
            OnDataChange();
    }
}

void TFieldDataLink::EditingChanged() {
    if (OnEditingChange)
        OnEditingChange();
}

void TFieldDataLink::UpdateData() {
    // Writes back only after a change; modified_ is cleared even when no field is bound.
    if (modified_) {
        if (field_ && OnUpdateData)
            OnUpdateData();
        modified_ = false;
    }
}

TDataSource::TDataSource(TDataSet* dataSet) {
    SetDataSet(dataSet);
}

TDataSource::~TDataSource() {
    // Dropping the data set first runs updateState on every link, so each one sees itself go
    // inactive before it is detached.
    SetDataSet(nullptr);
    // Iterates over a copy because each SetDataSource call erases that link from links_.
    for (auto* l : std::vector<TDataLink*>(links_))
        l->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* ds) {
    if (ds == dataSet_)
        return;
    if (dataSet_) {
        auto& s = dataSet_->dataSources_;
        s.erase(std::remove(s.begin(), s.end(), this), s.end());
    }
    dataSet_ = ds;
    if (ds)
        ds->dataSources_.push_back(this);
    // Iterates over a copy, so links_ changing during the hooks does not break the loop.
    for (auto* l : std::vector<TDataLink*>(links_))
        l->updateState();
}

void TDataSource::SetEnabled(bool e) {
    enabled_ = e;
    for (auto* l : std::vector<TDataLink*>(links_))
        l->updateState();
}

TDataSetState TDataSource::State() const {
    // A disabled source reports dsInactive even when its data set is active.
    return dataSet_ && enabled_ ? dataSet_->State() : dsInactive;
}

void TDataSource::dataEvent(TDataEvent ev, TField* field) {
    // A disabled source drops every event, deUpdateState included; SetEnabled brings the links up
    // to date again.
    if (!enabled_)
        return;
    for (auto* l : std::vector<TDataLink*>(links_))
        l->dataEvent(ev, field);
    if (ev == deUpdateState && OnStateChange)
        OnStateChange();
    if (OnDataEvent)
        OnDataEvent(ev, field);
    // OnDataChange fires only for data and layout events, never for deUpdateState, deUpdateRecord
    // or deCheckBrowseMode.
    if (OnDataChange && (ev == deFieldChange || ev == deRecordChange || ev == deDataSetChange ||
                         ev == deDataSetScroll || ev == deLayoutChange))
        OnDataChange(field);
}
